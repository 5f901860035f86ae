// The work every tool does before its driver, in this order: the Baidu client's work folders and
// its rotating logger, the coded error table, the task model's logger, the Linux and utility
// libraries, and last the connection model's cloud-disk store over "rclone.conf".
#pragma once

namespace cmd {

void StartUp();

}  // namespace cmd

// Facts about the device that the Baidu client asks the system for.
#pragma once

#include <string>

#include "platform/error.h"

namespace baidupan::command {

// The device's local outbound IPv4 address in dotted form ("192.168.1.20"): the local address
// the system picks for a UDP socket connected to the setting ipProbeAddress (a numeric
// IPv4 "address:port"; connecting sends no packet). Every failure, an unusable setting
// included, is the error "IP Acquisition fail". Thread-safe.
platform::Result<std::string> GetIp();

}  // namespace baidupan::command

// Runs the start-up of the Baidu client as a tool's main does, and reports what it found.
//   probe workpath   prints "ok <GetWorkPath()>" or "error <text>"
//   probe startup    conf::Init(), log::Init(), prints the four folders, writes one log line
#include <cstdio>
#include <cstring>

#include "baidupan/conf/cnf.h"
#include "baidupan/log/log.h"

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "workpath") == 0) {
    auto work = baidupan::conf::GetWorkPath();
    if (work.ok()) {
      std::printf("ok %s\n", work.value.c_str());
    } else {
      std::printf("error %s\n", work.err.text().c_str());
    }
    return 0;
  }
  if (std::strcmp(mode, "startup") == 0) {
    baidupan::conf::Init();
    baidupan::log::Init();
    std::printf("WorkPath=%s\nLogDir=%s\nCompareFilesDir=%s\nProcessedFile=%s\n",
                baidupan::conf::WorkPath.c_str(), baidupan::conf::LogDir.c_str(),
                baidupan::conf::CompareFilesDir.c_str(), baidupan::conf::ProcessedFile.c_str());
    baidupan::log::Logger->Info("started");
    return 0;
  }
  return 64;
}

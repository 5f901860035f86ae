// The Baidu client's work folders and the common head of Baidu Netdisk replies.
//
// Start-up: every tool calls Init() once, before the log initialiser (baidupan::log::Init) and
// before any other code of the system runs or starts a thread. The globals are written only by
// Init() and read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "baidupan/conf/json.h"
#include "platform/error.h"

namespace baidupan::conf {

// The parent of the folder that holds the running executable; "/" when it cannot be worked out.
extern std::string WorkPath;
// WorkPath + "/config/baiduPan": the client's log folder.
extern std::string LogDir;
// WorkPath + "/config/baiduData".
extern std::string CompareFilesDir;
// CompareFilesDir + "/processed"; only named here, never created or used.
extern std::string ProcessedFile;

// The parent of the folder of the executable, computed from the process's argument zero as it
// was received (not searched on PATH, symbolic links not resolved). Fails when the process has
// no (or an empty) argument zero, or when a relative one meets an unreadable working directory.
platform::Result<std::string> GetWorkPath();

// GetWorkPath for a given argument zero (nullptr: none).
platform::Result<std::string> GetWorkPathFor(const char* arg0);

// Sets the four globals and creates LogDir and CompareFilesDir with their missing parents
// (mode 0777 less the file-creation mask). Never fails and never stops the process: a folder
// that cannot be made (read-only medium, no permission) is left alone, unreported.
void Init();

// The common head of Baidu Netdisk replies; replies that carry it embed it first, so its keys
// sit at the top level of the reply object.
struct CloudDiskResponseBase {
  int64_t ErrorCode = 0;   // "errno"; 0 means success
  std::string ErrorMsg;    // "errmsg"
  uint64_t RequestID = 0;  // "request_id"

  // Registers the three keys with a decoder of the embedding reply.
  void AddFields(FieldDecoder& fields);
};

}  // namespace baidupan::conf

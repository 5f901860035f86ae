/*
 * Works out the client's folders from the path the process was started with and stores them in
 * globals, creating two of them on the way. Init runs the whole chain, and the later paths are
 * built from WorkPath, so it has to be set first.
 */
#include "baidupan/conf/cnf.h"

#include <errno.h>  // program_invocation_name
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/path.h"

namespace baidupan::conf {

std::string WorkPath;
std::string LogDir;
std::string CompareFilesDir;
std::string ProcessedFile;

namespace {

// Doubles the buffer (4096, 8192, ...) for as long as getcwd reports that the path does not fit;
// other errors end the loop.
platform::Result<std::string> CurrentDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return platform::Error::FromErrno("getwd", errno);
    buf.resize(buf.size() * 2);
  }
}

void MakeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // failure ignored on purpose
}

}  // namespace

platform::Result<std::string> GetWorkPathFor(const char* arg0) {
  if (arg0 == nullptr) return platform::Error::New("the process has no argument zero");
  // An empty argument zero has no "/": its folder is ".".
  std::string folder = *arg0 == '\0' ? "." : platform::DirPath(arg0);
  if (folder.front() != '/') {
    auto cwd = CurrentDir();
    if (!cwd.ok()) return cwd.err;
    // Started as "./bin/tool" in /opt/app, the folder becomes /opt/app/bin, and the DirPath below
    // takes that to /opt/app.
    folder = platform::JoinPath(cwd.value, folder);
  }
  return platform::DirPath(folder);
}

// glibc keeps argument zero exactly as received (nullptr when there was none).
platform::Result<std::string> GetWorkPath() { return GetWorkPathFor(program_invocation_name); }

void Init() {
  auto work = GetWorkPath();
  // With the fallback "/", the log folder becomes /config/baiduPan.
  WorkPath = work.ok() ? work.value : "/";
  LogDir = platform::JoinPath(WorkPath, "/config/baiduPan");
  MakeFolder(LogDir);
  CompareFilesDir = platform::JoinPath(WorkPath, "/config/baiduData");
  MakeFolder(CompareFilesDir);
  ProcessedFile = platform::JoinPath(CompareFilesDir, "processed");
}

void CloudDiskResponseBase::AddFields(FieldDecoder& fields) {
  // Stores pointers into this object, which must therefore stay in place until the decoder has
  // run.
  fields.Int64("errno", &ErrorCode).String("errmsg", &ErrorMsg).Uint64("request_id", &RequestID);
}

}  // namespace baidupan::conf

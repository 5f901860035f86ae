// Start-up values of the Linux library: patterns for disk and volume listings, the library's log
// folder and the code-page decoders. Set by Init(), read-only afterwards; the decoders keep state
// while in use and nothing guards them for concurrent use.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <unordered_map>

#include "linux/decoder.h"

namespace linux_lib {

// "(.*)[\s\t ]+(.*)[\s\t ]+(.*)[\s\t ]+(\w+),": three fields separated by white space, then a
// word directly followed by a comma.
extern std::regex dfRule;
// "(\d+\.\d+\.\d+\.\d+)": a dotted IPv4-like address anywhere in a text, no range check.
extern std::regex dfRule1;
// "^/Volume\d+$": the mount point of a NAS data volume.
extern std::regex mainVolumeExp;

// The fixed name of the log folder under the temporary folder.
inline constexpr const char* kLogDirName = "velmora-linux-log";

// $TMPDIR (when set and not empty, else "/tmp") joined with kLogDirName, lexically cleaned.
// The folder is not created.
extern std::string LogDir;

// Code-page name -> decoder to UTF-8; exactly the 14 names "GB18030", "GBK", "HZGB2312", "Big5",
// "UTF8", "UTF8BOM", "ISO8859_6E", "ISO8859_6I", "ISO8859_8E", "ISO8859_8I", "EUCJP",
// "ISO2022JP", "ShiftJIS", "EUCKR", matched exactly and with case.
extern std::unordered_map<std::string, std::unique_ptr<Decoder>> CodingMap;

// Sets the values above. Runs once at start-up, before utils::Init(); cannot fail.
void Init();

}  // namespace linux_lib

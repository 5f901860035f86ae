#include "linux/linux_lib.h"

#include <stdlib.h>

#include <filesystem>

namespace linux_lib {

std::regex dfRule;
std::regex dfRule1;
std::regex mainVolumeExp;
std::string LogDir;
std::unordered_map<std::string, std::unique_ptr<Decoder>> CodingMap;

namespace {

std::string ComputeLogDir() {
  const char* tmp = getenv("TMPDIR");
  std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  // lexically_normal collapses doubled separators and resolves "." and ".." without touching
  // the file system.
  return (std::filesystem::path(base) / kLogDirName).lexically_normal().string();
}

void FillCodingMap() {
  CodingMap.clear();
  CodingMap.reserve(14);
  CodingMap["GB18030"] = NewIconvDecoder("GB18030");
  CodingMap["GBK"] = NewIconvDecoder("GBK");
  // glibc's iconv has no HZ converter.
  CodingMap["HZGB2312"] = NewIcuDecoder("HZ-GB-2312");
  CodingMap["Big5"] = NewIconvDecoder("BIG5");
  CodingMap["UTF8"] = NewIconvDecoder("UTF-8");
  CodingMap["UTF8BOM"] = NewUtf8BomDecoder();
  // The visual (-E) and implicit (-I) variants differ only in text direction, not in bytes.
  CodingMap["ISO8859_6E"] = NewIconvDecoder("ISO-8859-6");
  CodingMap["ISO8859_6I"] = NewIconvDecoder("ISO-8859-6");
  CodingMap["ISO8859_8E"] = NewIconvDecoder("ISO-8859-8");
  CodingMap["ISO8859_8I"] = NewIconvDecoder("ISO-8859-8");
  CodingMap["EUCJP"] = NewIconvDecoder("EUC-JP");
  CodingMap["ISO2022JP"] = NewIconvDecoder("ISO-2022-JP");
  CodingMap["ShiftJIS"] = NewIconvDecoder("SHIFT_JIS");
  CodingMap["EUCKR"] = NewIconvDecoder("EUC-KR");
}

}  // namespace

void Init() {
  dfRule = std::regex(R"((.*)[\s\t ]+(.*)[\s\t ]+(.*)[\s\t ]+(\w+),)", std::regex::ECMAScript);
  dfRule1 = std::regex(R"((\d+\.\d+\.\d+\.\d+))", std::regex::ECMAScript);
  mainVolumeExp = std::regex(R"(^/Volume\d+$)", std::regex::ECMAScript);
  LogDir = ComputeLogDir();
  FillCodingMap();
}

}  // namespace linux_lib

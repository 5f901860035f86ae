// The reading of a version-2 link time on any text: what it accepts is exactly the text that the
// accepted instant formats back to, and that text reads back as the same instant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/time.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto time = platform::ParseV2Time(text);
  (void)platform::ParseSqlite(text);
  if (!time) return 0;
  fuzz::Check(time->nanos == 0 && time->offset == 0, "a version-2 time is whole seconds in UTC");
  const std::string formatted = platform::FormatSqlite(*time);
  fuzz::Check(formatted == std::string(text) + "+00:00", "formats back to another text");
  const auto back = platform::ParseSqlite(formatted);
  fuzz::Check(back && *back == *time, "its stored form reads back differently");
  return 0;
}

// The INI reader on any text, and the writer's round trip: what SerializeExact (the text Save
// writes) gives for a parsed file reads back to the same sections, keys and values, and writing
// that again gives the same text; so does the text written for a file the engine reads too. Where
// SerializeExact refuses, the file is skipped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ini/ini.h"
#include "tests/fuzz/check.h"

namespace {

using platform::ini::File;

void CheckSame(const File& a, const File& b) {
  fuzz::Check(a.sections().size() == b.sections().size(), "number of sections");
  for (size_t s = 0; s < a.sections().size(); ++s) {
    const auto& sa = a.sections()[s];
    const auto& sb = b.sections()[s];
    fuzz::Check(sa.name() == sb.name(), "section name");
    fuzz::Check(sa.keys().size() == sb.keys().size(), "number of keys");
    for (size_t k = 0; k < sa.keys().size(); ++k) {
      fuzz::Check(sa.keys()[k].name == sb.keys()[k].name, "key name");
      fuzz::Check(sa.keys()[k].value == sb.keys()[k].value, "value");
    }
  }
}

// The typed reads of "config/Velmora.conf" (%(name)s expansion, whole numbers) on the first keys.
// The tools read a handful of keys; an expansion may grow to 1 MiB, so reading every key of a
// long input would only slow the search down.
void ReadSome(const File& file) {
  constexpr int kKeys = 8;
  int read = 0;
  for (const auto& section : file.sections()) {
    for (const auto& key : section.keys()) {
      if (read++ == kKeys) return;
      (void)file.String(section.name(), key.name);
      (void)file.Int(section.name(), key.name);
    }
  }
}

}  // namespace

// A file read as the engine reads it is written back so that the engine reads the same.
void CheckEngineRoundTrip(std::string_view text) {
  using platform::ini::Reader;
  auto parsed = File::Parse(text, {}, Reader::kEngine);
  if (!parsed.ok()) return;
  auto written = parsed.value.SerializeExact();
  if (!written.ok()) return;
  auto reread = File::Parse(written.value, {}, Reader::kEngine);
  if (!reread.ok()) fuzz::Fail("written engine text does not parse: " + reread.err.text());
  CheckSame(parsed.value, reread.value);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckEngineRoundTrip(text);
  auto parsed = File::Parse(text);
  if (!parsed.ok()) return 0;
  ReadSome(parsed.value);
  (void)parsed.value.Serialize();  // the layout's form, exact or not

  auto written = parsed.value.SerializeExact();
  if (!written.ok()) return 0;
  auto reread = File::Parse(written.value);
  if (!reread.ok()) fuzz::Fail("written text does not parse: " + reread.err.text());
  CheckSame(parsed.value, reread.value);
  auto again = reread.value.SerializeExact();
  fuzz::Check(again.ok() && again.value == written.value, "second write differs");

  // The fewer forms of a file that the engine reads too still read back the same here.
  parsed.value.ReadBy(platform::ini::Reader::kEngine);
  auto for_engine = parsed.value.SerializeExact();
  if (!for_engine.ok()) return 0;
  auto engine_reread = File::Parse(for_engine.value);
  if (!engine_reread.ok()) fuzz::Fail("engine text does not parse: " + engine_reread.err.text());
  CheckSame(parsed.value, engine_reread.value);
  return 0;
}

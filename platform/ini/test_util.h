// Helpers shared by the INI tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ini/ini.h"
#include "platform/quote.h"
#include "tests/support/ok.h"

namespace platform::ini::testing {

// Sections, keys and values in order, values quoted: "[s]\nk=\"v\"\n". Empty sections show too,
// "DEFAULT" only when it has keys (the writer drops an empty one).
inline std::string Dump(const File& file) {
  std::string out;
  for (const Section& section : file.sections()) {
    if (section.name() == kDefaultSection && section.keys().empty()) continue;
    out += "[" + section.name() + "]\n";
    for (const Key& key : section.keys()) out += key.name + "=" + Quote(key.value) + "\n";
  }
  return out;
}

inline File ParseOk(std::string_view text) {
  Result<File> file = File::Parse(text);
  EXPECT_OK(file);
  return std::move(file.value);
}

}  // namespace platform::ini::testing

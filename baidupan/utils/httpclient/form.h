// The form encoding of every query text and form the Baidu client sends.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace baidupan::httpclient {

// `text` with every byte other than A-Z, a-z, 0-9 and "-", "_", ".", "~" written as "%XX"
// (upper-case hexadecimal), except the blank, which becomes "+".
std::string QueryEscape(std::string_view text);

// Key/value pairs of a query text or form.
class Values {
 public:
  // Adds a value to `key`; the values of one key keep the order they were added in.
  Values& Add(std::string key, std::string value);

  // "key=value" pairs joined by "&", keys in ascending byte order, both sides escaped with
  // QueryEscape. No pairs give the empty text.
  // Example: {scope: "basic,netdisk", q: "a b"} gives "q=a+b&scope=basic%2Cnetdisk".
  std::string Encode() const;

 private:
  std::map<std::string, std::vector<std::string>> pairs_;
};

}  // namespace baidupan::httpclient

// Table and column names of the mapper's naming strategies.
#include <cctype>

#include "platform/db/db.h"

namespace platform::db {
namespace {

// The cast matters because the <cctype> functions are undefined for negative values, which a plain
// char may hold for bytes above 127.
bool Upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool Lower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool Digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool Vowel(char c) { return std::string_view("aeiou").find(c) != std::string_view::npos; }

// The endings are tried in order: "box" gives "boxes", "category" gives "categories", and "day"
// keeps its y because a vowel precedes it. An empty word stays empty.
std::string Plural(std::string word) {
  if (word.empty()) return word;
  for (std::string_view tail : {"s", "x", "z", "ch", "sh"}) {
    if (EndsWith(word, tail)) return word + "es";
  }
  // The size test keeps the look at the second last character in range. An underscore there means
  // y is a word of its own, so "pos_y" becomes "pos_ys".
  if (word.size() >= 2 && word.back() == 'y' && !Vowel(word[word.size() - 2]) &&
      word[word.size() - 2] != '_') {
    word.pop_back();
    return word + "ies";
  }
  return word + "s";
}

}  // namespace

// Characters other than capitals are copied unchanged, and an underscore already present is not
// doubled: "User_ID" becomes "user_id".
std::string SnakeCase(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!Upper(c)) {
      out.push_back(c);
      continue;
    }
    if (i > 0 && !out.empty() && out.back() != '_') {
      const char prev = name[i - 1];
      const bool next_lower = i + 1 < name.size() && Lower(name[i + 1]);
      // "ConnID": boundary before "I"; "HTTPServer": boundary before "S", not inside "HTTP".
      if (Lower(prev) || Digit(prev) || (Upper(prev) && next_lower)) out.push_back('_');
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// The plural is formed after the snake case, so only the end of the name changes: "OrderItem"
// gives "order_items".
std::string TableName(std::string_view type_name, Naming naming) {
  std::string snake = SnakeCase(type_name);
  return naming == Naming::kPlural ? Plural(std::move(snake)) : snake;
}

}  // namespace platform::db

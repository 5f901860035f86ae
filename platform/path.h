// Slash-separated path arithmetic done on the text alone (no file-system access).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The shortest equivalent path: repeated slashes collapse, "." elements go, ".." removes the
// element before it (and is dropped right after the root), no trailing slash remains. The empty
// path cleans to ".".
std::string CleanPath(std::string_view path);

// `a` and `b` joined with one slash and cleaned; an empty element is skipped ("" and "" give "").
std::string JoinPath(std::string_view a, std::string_view b);

// Everything before the last slash, cleaned (the slash itself kept for a path right under the
// root, so "/tool" gives "/"); "." when there is no slash.
std::string DirPath(std::string_view path);

}  // namespace platform

// Errors as values. An `Error` is a cheap, copyable handle to an immutable error; the
// default-constructed handle means "no error". Two kinds exist:
//   - plain: just a text (errno, SQLite, parsers, ...);
//   - coded (`CodedError`): own text, a code {number, name, detail}, an optional inner error and
//     the call stack captured where it was made.
// Errors never travel as exceptions across module boundaries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The code of a coded error. Reading the code of anything else gives {-1, "", ""}.
struct Code {
  int64_t number = -1;
  std::string name;
  std::string detail;
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A plain error with a text (no code, no stack).
  static Error New(std::string text);
  // A plain error from errno: "<what>: <strerror(errnum)>".
  static Error FromErrno(std::string_view what, int errnum);

  // Coded kind. `code` may be empty ({-1,""}); the stack is captured here.
  static Error Coded(Code code, std::string text = {}, Error inner = {});
  // A coded wrap of `inner` with a code and no text; nothing when `inner` is nothing.
  static Error WrapCode(Error inner, Code code);
  // A coded wrap of `inner` with a text, taking the code read from `inner`; nothing when `inner`
  // is nothing.
  static Error Wrap(Error inner, std::string text);

  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }  // true when there is an error

  // Own text (or the code's name when empty), then ": " and the inner text.
  std::string text() const;
  bool coded() const;
  // The code of a coded error; {-1, "", ""} for a plain error or no error.
  Code code() const;
  Error inner() const;
  // The captured call stack, symbolised, one frame per line; empty for plain errors.
  std::string stack() const;

  // Identity: the very same value (a copy of the handle), not an equal text.
  bool operator==(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// A value and an error returned together. `value` is meaningful only when `err` is nothing.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT: implicit on purpose
  Result(Error e) : err(std::move(e)) {}  // NOLINT: implicit on purpose
  bool ok() const { return err.ok(); }
};

// Drops an error (an Error, a Result, or a system call's status) on purpose; `why` says in a few
// words why nothing is to be done about it. The one way an error is ignored, so that every such
// place can be found by name.
template <typename T>
void IgnoreError(const T& /*error*/, std::string_view /*why*/) {}

// The current call stack, symbolised; used by the stop of the process.
std::string CurrentStack(int skip = 0);

}  // namespace platform

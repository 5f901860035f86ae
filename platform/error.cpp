/*
 * Builds error records and reads them back through shared handles. Each factory fills a Rep and
 * then hands it over as const, so copies of an Error share one record that no longer changes.
 * Wrapping links a new record to the inner handle, and text() follows that chain from the
 * outermost layer inwards. Stacks are captured when a coded error is made but symbolised only on
 * request.
 */
#include "platform/error.h"

#include <execinfo.h>

#include <array>
#include <cstring>

#include "platform/stack.h"

namespace platform {

struct Error::Rep {
  // Kept apart from `code` because a coded error may carry an empty code.
  bool coded = false;
  std::string text;
  Code code;
  Error inner;
  StackTrace stack;
};

Error Error::New(std::string text) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  return Error(std::move(rep));
}

Error Error::FromErrno(std::string_view what, int errnum) {
  std::string text(what);
  text += ": ";
  text += std::strerror(errnum);
  return New(std::move(text));
}

Error Error::Coded(Code code, std::string text, Error inner) {
  auto rep = std::make_shared<Rep>();
  rep->coded = true;
  rep->text = std::move(text);
  rep->code = std::move(code);
  rep->inner = std::move(inner);
  rep->stack = StackTrace::Capture(1);
  return Error(std::move(rep));
}

Error Error::WrapCode(Error inner, Code code) {
  if (inner.ok()) return {};
  return Coded(std::move(code), {}, std::move(inner));
}

Error Error::Wrap(Error inner, std::string text) {
  if (inner.ok()) return {};
  // Read before `inner` is moved from, as the order in which call arguments are evaluated is not
  // fixed.
  Code code = inner.code();
  return Coded(std::move(code), std::move(text), std::move(inner));
}

std::string Error::text() const {
  if (!rep_) return {};
  std::string own = rep_->text.empty() ? rep_->code.name : rep_->text;
  if (rep_->inner.ok()) return own;
  // A layer with neither text nor name is passed over, so no stray ": " leads the result.
  if (own.empty()) return rep_->inner.text();
  return own + ": " + rep_->inner.text();
}

bool Error::coded() const { return rep_ && rep_->coded; }

Code Error::code() const {
  if (!coded()) return Code{};
  return rep_->code;
}

Error Error::inner() const { return rep_ ? rep_->inner : Error{}; }

std::string Error::stack() const { return rep_ ? rep_->stack.Symbolise() : std::string{}; }

std::string CurrentStack(int skip) { return StackTrace::Capture(skip + 1).Symbolise(); }

}  // namespace platform

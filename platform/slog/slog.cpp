/*
 * Turns log calls into single text lines and keeps the process-wide default logger. A Logger first
 * asks its handler whether the level is wanted, then builds a Record from its own attributes and
 * the call's and hands it over. TextHandler formats the record with FormatRecord and writes it
 * out. The default logger sits in one slot behind a mutex, which is held only to copy or replace
 * it and not while a record is handled.
 */
#include "platform/slog/slog.h"

#include <fmt/format.h>

#include <ctime>
#include <mutex>

#include "platform/quote.h"
#include "platform/time.h"

namespace platform::slog {
namespace {

bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return true;
  for (unsigned char c : value) {
    // Each byte of a non-ASCII UTF-8 character is 0x80 or more, so such text is quoted as well.
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7f || c >= 0x80) return true;
  }
  return false;
}

std::string Value(std::string_view value) {
  return NeedsQuotes(value) ? platform::Quote(value) : std::string(value);
}

// Local time in RFC 3339 form, to the millisecond.
std::string Timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds down before 1970 too, so the remainder is never negative: -0.25 s gives second -1
  // and 750 ms.
  const auto whole = floor<seconds>(when);
  platform::Time t;
  t.seconds = whole.time_since_epoch().count();
  // Cuts to whole milliseconds, then scales to nanoseconds: 120 ms becomes 120000000, which prints
  // as ".12".
  t.nanos = static_cast<int32_t>(duration_cast<milliseconds>(when - whole).count() * 1'000'000);
  const std::time_t secs = system_clock::to_time_t(whole);
  std::tm local{};
  ::localtime_r(&secs, &local);
  // Seconds east of UTC at that moment, summer time included. t.seconds stays in UTC; the
  // formatter adds the offset.
  t.offset = static_cast<int32_t>(local.tm_gmtoff);
  return platform::FormatRfc3339(t);
}

std::mutex default_mu;

// Returns a reference to the shared slot, so callers must hold default_mu while they use it.
Logger& DefaultSlot() {
  static Logger logger(std::make_shared<TextHandler>(stderr));
  return logger;
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached only by a value that is none of the enumerators.
  return "INFO";
}

Logger::Logger(std::shared_ptr<Handler> handler, std::vector<Attr> attrs)
    : handler_(std::move(handler)), attrs_(std::move(attrs)) {}

// Works on a copy, so this logger keeps its attributes. A key given twice is kept twice.
Logger Logger::With(std::vector<Attr> attrs) const {
  std::vector<Attr> all = attrs_;
  all.insert(all.end(), attrs.begin(), attrs.end());
  return Logger(handler_, std::move(all));
}

void Logger::Log(Level level, std::string_view msg, std::vector<Attr> attrs) const {
  // Checked before the clock is read and anything is copied, so a dropped record costs little. A
  // logger without a handler drops everything.
  if (!handler_ || !handler_->Enabled(level)) return;
  Record record{std::chrono::system_clock::now(), level, std::string(msg), attrs_};
  record.attrs.insert(record.attrs.end(), attrs.begin(), attrs.end());
  handler_->Handle(record);
}

void Logger::Debug(std::string_view msg, std::vector<Attr> attrs) const {
  Log(Level::kDebug, msg, std::move(attrs));
}
void Logger::Info(std::string_view msg, std::vector<Attr> attrs) const {
  Log(Level::kInfo, msg, std::move(attrs));
}
void Logger::Warn(std::string_view msg, std::vector<Attr> attrs) const {
  Log(Level::kWarn, msg, std::move(attrs));
}
void Logger::Error(std::string_view msg, std::vector<Attr> attrs) const {
  Log(Level::kError, msg, std::move(attrs));
}

std::string FormatRecord(const Record& record) {
  std::string line = fmt::format("time={} level={} msg={}", Timestamp(record.time),
                                 LevelName(record.level), Value(record.msg));
  for (const Attr& attr : record.attrs) {
    line += ' ';
    line += Value(attr.key);
    line += '=';
    line += Value(attr.value);
  }
  return line;
}

void TextHandler::Handle(const Record& record) {
  const std::string line = FormatRecord(record) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);  // one call: stdio locks the stream for it
  std::fflush(out_);
}

Logger Default() {
  std::lock_guard<std::mutex> lock(default_mu);
  return DefaultSlot();
}

void SetDefault(Logger logger) {
  std::lock_guard<std::mutex> lock(default_mu);
  // If the slot was the last owner of the old handler, it is destroyed here under the lock, so its
  // destructor must not call Default or SetDefault.
  DefaultSlot() = std::move(logger);
}

}  // namespace platform::slog

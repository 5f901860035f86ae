// Structured logging: records of a level, a message and key=value attributes, handed to a
// handler. The process has one default logger; at start-up it writes each record as one
// logfmt-like line to standard error:
//
//   time=2026-12-18T00:15:02.12+01:00 level=WARN msg="open failed" pos=connectionProbe
//
// Loggers are cheap values (a handler and attributes) and safe to use from any thread; the
// default logger can be swapped at any time (tests capture records that way). A logger made
// from the default keeps the handler it was made with.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::slog {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level level);

struct Attr {
  std::string key;
  std::string value;
  friend bool operator==(const Attr&, const Attr&) = default;
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string msg;
  std::vector<Attr> attrs;  // the logger's own first, then the call's
};

// Receives records. Handle may be called from several threads at once.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level level) const = 0;
  virtual void Handle(const Record& record) = 0;
};

class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> handler, std::vector<Attr> attrs = {});

  // A logger with the same handler whose records also carry `attrs`.
  Logger With(std::vector<Attr> attrs) const;

  void Log(Level level, std::string_view msg, std::vector<Attr> attrs = {}) const;
  void Debug(std::string_view msg, std::vector<Attr> attrs = {}) const;
  void Info(std::string_view msg, std::vector<Attr> attrs = {}) const;
  void Warn(std::string_view msg, std::vector<Attr> attrs = {}) const;
  void Error(std::string_view msg, std::vector<Attr> attrs = {}) const;

  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
  std::vector<Attr> attrs_;
};

// Writes each record at or above `min` as one line (see the top of this file) to `out` with a
// single write, so lines of concurrent records never mix. Does not own `out`.
class TextHandler final : public Handler {
 public:
  explicit TextHandler(std::FILE* out, Level min = Level::kInfo) : out_(out), min_(min) {}
  bool Enabled(Level level) const override { return level >= min_; }
  void Handle(const Record& record) override;

 private:
  std::FILE* out_;
  Level min_;
};

// The line of a record, without its line feed. Values are written as they are when they hold
// only printable characters other than blanks, '=' and '"'; otherwise (and when empty) quoted
// with escapes.
std::string FormatRecord(const Record& record);

// The process's default logger: a TextHandler on standard error at level INFO until replaced.
Logger Default();
void SetDefault(Logger logger);

}  // namespace platform::slog

/*
 * Writes log lines through a daily spdlog file sink that is made on demand. A call by level takes
 * the current time and goes to Write, which drops trace, formats the line and then, under the
 * mutex, opens the sink if needed, logs and flushes. Each opening, the first or a rotation, runs
 * the two file handlers set in OpenSink. Init must run before Logger is used.
 */
#include "baidupan/log/log.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/daily_file_sink.h>

#include <cstdio>
#include <exception>

#include "baidupan/conf/cnf.h"
#include "platform/path.h"
#include "baidupan/log/files.h"

namespace baidupan::log {
namespace {

// TextLogger serialises the writes itself, so the writer needs no lock of its own.
using PeriodFileSink = spdlog::sinks::daily_file_sink<spdlog::details::null_mutex, PeriodFileName>;

std::shared_ptr<spdlog::sinks::sink> OpenSink(const std::string& dir) {
  spdlog::file_event_handlers events;
  // Runs before the sink's own open, which then finds the folders and the file already made with
  // the modes PrepareFile gives them.
  events.before_open = [dir](const std::string& file) { PrepareFile(dir, file); };
  events.after_open = [dir](const std::string& file, std::FILE*) {
    LinkCurrent(dir, file);
    RemoveExpired(dir, file);
  };
  // Rotation at 00:00 local time; no truncation and no count-based removal.
  auto sink =
      std::make_shared<PeriodFileSink>(platform::JoinPath(dir, kFilePattern), 0, 0, false, 0, events);
  // The line arrives complete with time and level, so the sink adds only its line feed.
  sink->set_pattern("%v");
  return sink;
}

spdlog::level::level_enum ToSpdlog(Level level) {
  switch (level) {
    case Level::kTrace:
      return spdlog::level::trace;
    case Level::kDebug:
      return spdlog::level::debug;
    case Level::kInfo:
      return spdlog::level::info;
    case Level::kWarn:
      return spdlog::level::warn;
    case Level::kError:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

std::shared_ptr<TextLogger> Logger;

TextLogger::TextLogger(std::string dir) : dir_(std::move(dir)) {}

TextLogger::~TextLogger() = default;

void TextLogger::Trace(std::string_view msg) {
  Write(Level::kTrace, msg, std::chrono::system_clock::now());
}
void TextLogger::Debug(std::string_view msg) {
  Write(Level::kDebug, msg, std::chrono::system_clock::now());
}
void TextLogger::Info(std::string_view msg) {
  Write(Level::kInfo, msg, std::chrono::system_clock::now());
}
void TextLogger::Warn(std::string_view msg) {
  Write(Level::kWarn, msg, std::chrono::system_clock::now());
}
void TextLogger::Error(std::string_view msg) {
  Write(Level::kError, msg, std::chrono::system_clock::now());
}

void TextLogger::Write(Level level, std::string_view msg,
                       std::chrono::system_clock::time_point when) {
  // This relies on the order of the Level enumerators, where only kTrace comes before kDebug.
  if (level < Level::kDebug) return;
  // Formatting touches no shared state, so it stays outside the lock.
  const std::string line = FormatLine(level, msg, when);
  std::lock_guard<std::mutex> lock(mu_);
  try {
    // When OpenSink throws, the assignment does not happen and sink_ stays null, which makes the
    // next line try again.
    if (!sink_) sink_ = OpenSink(dir_);
    // The sink compares this stamp with its next rotation time and changes files first when it is
    // reached.
    sink_->log(spdlog::details::log_msg(when, spdlog::source_loc{}, "", ToSpdlog(level), line));
    sink_->flush();  // a line is on disk before Write returns, and a full disk shows here
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to write to log, %s\n", e.what());
  }
}

std::shared_ptr<TextLogger> NewLogger() { return NewLogger(conf::LogDir); }

std::shared_ptr<TextLogger> NewLogger(std::string dir) {
  return std::make_shared<TextLogger>(std::move(dir));
}

void Init() { Logger = NewLogger(); }

}  // namespace baidupan::log

#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace rimlo {

enum class LogLevel { debug, info, notice, error, fault };

// The level's name as the journal writes it; `notice` is the platform's "default" level.
const char* logLevelName(LogLevel level);

struct LogEntry {
  std::chrono::system_clock::time_point timestamp;
  LogLevel level = LogLevel::notice;
  std::string subsystem;
  std::string category;
  std::string message;
  // Byte ranges (offset, length) of `message` that came from private arguments.
  std::vector<std::pair<std::size_t, std::size_t>> privateRanges;

  // The message with every private range replaced by "<private>".
  std::string redactedMessage() const;
};

// Where log entries go. write() may be called from any thread at once.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogEntry& entry) = 0;
};

}  // namespace rimlo

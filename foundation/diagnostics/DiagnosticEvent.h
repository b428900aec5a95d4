#pragma once
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace rimlo {

// Levels of reports and of the client's own output, on the scale debug 1 … fatal 5.
enum class DiagnosticLevel { debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };
const char* diagnosticLevelName(DiagnosticLevel level);

// How a span ended.
enum class SpanStatus {
  ok,
  cancelled,
  unknownError,
  invalidArgument,
  deadlineExceeded,
  notFound,
  alreadyExists,
  permissionDenied,
  resourceExhausted,
  failedPrecondition,
  aborted,
  outOfRange,
  unimplemented,
  internalError,
  unavailable,
  dataLoss,
};
// The status as reports write it: "ok", "cancelled", "internal_error", "failed_precondition", ...
const char* spanStatusName(SpanStatus status);

// A note on the way to a report. `data` is a JSON object (text keys, any values); request
// breadcrumbs carry the request's URL under "url".
struct Breadcrumb {
  DiagnosticLevel level = DiagnosticLevel::info;
  std::string category;
  std::string message;
  nlohmann::json data = nlohmann::json::object();
  std::chrono::system_clock::time_point timestamp = std::chrono::system_clock::now();
};

// One finished span of a transaction (the transaction itself is the root span).
struct SpanRecord {
  std::string spanId;
  std::string parentSpanId;  // empty for the root
  std::string operation;
  std::string description;
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  std::optional<SpanStatus> status;
  bool finished = false;  // false for a child still running when its transaction finished
};

enum class DiagnosticEventKind { error, exception, message, transaction, crash };
const char* diagnosticEventKindName(DiagnosticEventKind kind);

// One report as the transport receives it.
struct DiagnosticEvent {
  std::string eventId;
  DiagnosticEventKind kind = DiagnosticEventKind::message;
  DiagnosticLevel level = DiagnosticLevel::info;
  std::chrono::system_clock::time_point timestamp = std::chrono::system_clock::now();
  std::string environment;
  std::string release;
  // Errors and exceptions: the type and its description; messages: the text; crashes: the title.
  std::string errorType;
  std::string message;
  std::vector<Breadcrumb> breadcrumbs;
  // Set for transactions only.
  std::optional<std::string> transactionName;
  std::optional<SpanRecord> root;
  std::vector<SpanRecord> spans;
  // Crashes: the report written when the process died (signal or exception, and a backtrace).
  std::string crashReport;
};

nlohmann::json toJson(const DiagnosticEvent& event);

}  // namespace rimlo

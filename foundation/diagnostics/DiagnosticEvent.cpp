#include "foundation/diagnostics/DiagnosticEvent.h"

namespace rimlo {

namespace {
using nlohmann::json;

long long millisSinceEpoch(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

json toJson(const SpanRecord& span) {
  json out{{"span_id", span.spanId},
           {"op", span.operation},
           {"description", span.description},
           {"start", millisSinceEpoch(span.start)},
           {"end", millisSinceEpoch(span.end)},
           {"finished", span.finished}};
  if (!span.parentSpanId.empty()) out["parent_span_id"] = span.parentSpanId;
  if (span.status) out["status"] = spanStatusName(*span.status);
  return out;
}
}  // namespace

const char* diagnosticLevelName(DiagnosticLevel level) {
  switch (level) {
    case DiagnosticLevel::debug:
      return "debug";
    case DiagnosticLevel::info:
      return "info";
    case DiagnosticLevel::warning:
      return "warning";
    case DiagnosticLevel::error:
      return "error";
    case DiagnosticLevel::fatal:
      return "fatal";
  }
  return "info";
}

const char* spanStatusName(SpanStatus status) {
  switch (status) {
    case SpanStatus::ok:
      return "ok";
    case SpanStatus::cancelled:
      return "cancelled";
    case SpanStatus::unknownError:
      return "unknown_error";
    case SpanStatus::invalidArgument:
      return "invalid_argument";
    case SpanStatus::deadlineExceeded:
      return "deadline_exceeded";
    case SpanStatus::notFound:
      return "not_found";
    case SpanStatus::alreadyExists:
      return "already_exists";
    case SpanStatus::permissionDenied:
      return "permission_denied";
    case SpanStatus::resourceExhausted:
      return "resource_exhausted";
    case SpanStatus::failedPrecondition:
      return "failed_precondition";
    case SpanStatus::aborted:
      return "aborted";
    case SpanStatus::outOfRange:
      return "out_of_range";
    case SpanStatus::unimplemented:
      return "unimplemented";
    case SpanStatus::internalError:
      return "internal_error";
    case SpanStatus::unavailable:
      return "unavailable";
    case SpanStatus::dataLoss:
      return "data_loss";
  }
  return "unknown_error";
}

const char* diagnosticEventKindName(DiagnosticEventKind kind) {
  switch (kind) {
    case DiagnosticEventKind::error:
      return "error";
    case DiagnosticEventKind::exception:
      return "exception";
    case DiagnosticEventKind::message:
      return "message";
    case DiagnosticEventKind::transaction:
      return "transaction";
    case DiagnosticEventKind::crash:
      return "crash";
  }
  return "message";
}

json toJson(const DiagnosticEvent& event) {
  json breadcrumbs = json::array();
  for (const auto& crumb : event.breadcrumbs) {
    breadcrumbs.push_back({{"timestamp", millisSinceEpoch(crumb.timestamp)},
                           {"level", diagnosticLevelName(crumb.level)},
                           {"category", crumb.category},
                           {"message", crumb.message},
                           {"data", crumb.data}});
  }
  json out{{"event_id", event.eventId},
           {"kind", diagnosticEventKindName(event.kind)},
           {"level", diagnosticLevelName(event.level)},
           {"timestamp", millisSinceEpoch(event.timestamp)},
           {"environment", event.environment},
           {"release", event.release},
           {"breadcrumbs", std::move(breadcrumbs)}};
  if (!event.errorType.empty()) out["type"] = event.errorType;
  if (!event.message.empty()) out["message"] = event.message;
  if (event.transactionName) out["transaction"] = *event.transactionName;
  if (event.root) out["root"] = toJson(*event.root);
  if (!event.spans.empty()) {
    json spans = json::array();
    for (const auto& span : event.spans) spans.push_back(toJson(span));
    out["spans"] = std::move(spans);
  }
  if (!event.crashReport.empty()) out["crash_report"] = event.crashReport;
  return out;
}

}  // namespace rimlo

#include "foundation/diagnostics/DiagnosticsTransport.h"

namespace rimlo {

void CaptureTransport::send(const DiagnosticEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<DiagnosticEvent> CaptureTransport::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void CaptureTransport::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void JournalTransport::send(const DiagnosticEvent& event) {
  const LogLevel level = event.level >= DiagnosticLevel::error ? LogLevel::error : LogLevel::notice;
  logger_.write(level, "Diagnostics report %{public}s (%{public}s), kept in the journal: %@", event.eventId,
                diagnosticEventKindName(event.kind),
                toJson(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace rimlo

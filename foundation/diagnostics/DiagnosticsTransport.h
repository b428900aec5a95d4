#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/diagnostics/DiagnosticEvent.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

// Where finished reports go. send() may be called from any thread and must not block on the network;
// failures stay inside the transport.
class DiagnosticsTransport {
 public:
  virtual ~DiagnosticsTransport() = default;
  virtual void send(const DiagnosticEvent& event) = 0;
};

// Keeps every report in memory (tests read it).
class CaptureTransport final : public DiagnosticsTransport {
 public:
  void send(const DiagnosticEvent& event) override;
  std::vector<DiagnosticEvent> events() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<DiagnosticEvent> events_;  // guarded by mutex_
};

// Writes one journal line per report: what is used when no report endpoint is set, so nothing leaves
// the machine. The report's contents are a private argument (redacted in a support export).
class JournalTransport final : public DiagnosticsTransport {
 public:
  explicit JournalTransport(Logger logger) : logger_(std::move(logger)) {}
  void send(const DiagnosticEvent& event) override;

 private:
  Logger logger_;
};

}  // namespace rimlo

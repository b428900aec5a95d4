#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/diagnostics/DiagnosticEvent.h"
#include "foundation/diagnostics/DiagnosticsTransport.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

// The client's configuration, set once when it starts.
struct DiagnosticsOptions {
  // Where reports are posted; empty keeps them in the journal. Carries the project's key: never log it.
  std::string endpoint;
  std::string environment;
  std::string release;
  // Share of transactions that are sent, 0.0 … 1.0.
  double tracesSampleRate = 0.0;
  std::size_t maxBreadcrumbs = 100;
  // The client's own log output: only at or above this level, and only when `debug` is on.
  DiagnosticLevel diagnosticLevel = DiagnosticLevel::debug;
  bool debug = false;
  // Runs for every breadcrumb before it is kept; nothing drops it.
  std::function<std::optional<Breadcrumb>(Breadcrumb)> beforeBreadcrumb;
  // Runs for every report before it is sent; nothing drops it.
  std::function<std::optional<DiagnosticEvent>(DiagnosticEvent)> beforeSend;
};

class DiagnosticsClient;

// A timed operation: a transaction (the root) or one of its child spans. Finishing the root sends the
// transaction with every child finished before it (children still running are marked unfinished).
// A span finishes once; later finishes are ignored. Any thread.
class Span : public std::enable_shared_from_this<Span> {
 public:
  std::shared_ptr<Span> startChild(const std::string& operation, const std::string& description);
  void finish();
  void finish(SpanStatus status);

  const std::string& operation() const { return record_.operation; }
  const std::string& description() const { return record_.description; }
  bool isFinished() const;

 private:
  friend class DiagnosticsClient;
  struct Transaction;
  Span(std::shared_ptr<Transaction> transaction, SpanRecord record);
  void finishWith(std::optional<SpanStatus> status);

  std::shared_ptr<Transaction> transaction_;
  mutable std::mutex mutex_;
  SpanRecord record_;  // guarded by mutex_
};

// The crash and usage report client: keeps breadcrumbs (at most maxBreadcrumbs, the oldest dropped),
// turns errors, messages, crashes and finished transactions into reports and hands them to its
// transport. Every operation may be called from any thread and never throws.
class DiagnosticsClient : public std::enable_shared_from_this<DiagnosticsClient> {
 public:
  // `random` yields numbers in [0, 1) for sampling transactions; `logger` is for the client's own output.
  // Always shared: transactions hold it weakly and send nothing once it is gone.
  static std::shared_ptr<DiagnosticsClient> make(DiagnosticsOptions options,
                                                 std::shared_ptr<DiagnosticsTransport> transport, Logger logger,
                                                 std::function<double()> random = {});

  const DiagnosticsOptions& options() const { return options_; }

  // Each returns the report's identifier, or empty when the before-send hook dropped it.
  std::string captureError(const std::exception& error);
  std::string captureError(const std::error_code& error);
  std::string captureError(const std::string& type, const std::string& description);
  std::string captureException(const std::string& type, const std::string& reason);
  std::string captureMessage(const std::string& message, DiagnosticLevel level = DiagnosticLevel::info);
  // A crash of an earlier run, read back from its report file.
  std::string captureCrash(const std::string& title, const std::string& reason,
                           std::chrono::system_clock::time_point when, const std::string& report);

  void addBreadcrumb(Breadcrumb breadcrumb);
  std::vector<Breadcrumb> breadcrumbs() const;

  std::shared_ptr<Span> startTransaction(const std::string& name, const std::string& operation);

 private:
  friend class Span;
  DiagnosticsClient(DiagnosticsOptions options, std::shared_ptr<DiagnosticsTransport> transport, Logger logger,
                    std::function<double()> random);
  std::string send(DiagnosticEvent event);
  void sendTransaction(const Span::Transaction& transaction, const SpanRecord& root);

  DiagnosticsOptions options_;
  std::shared_ptr<DiagnosticsTransport> transport_;
  Logger logger_;
  std::function<double()> random_;  // guarded by mutex_
  mutable std::mutex mutex_;
  std::deque<Breadcrumb> breadcrumbs_;  // guarded by mutex_
};

// A new random identifier: 32 lower-case hexadecimal digits (16 for spans).
std::string makeDiagnosticIdentifier(std::size_t digits = 32);

// The process's single entry point for reports. Before start() every operation does nothing (and
// transactions are inert spans). Any thread.
class Diagnostics {
 public:
  // Starts the process-wide client with options set by `configure`; normally once, first thing at start-up.
  // A second start replaces the client (tests).
  static std::shared_ptr<DiagnosticsClient> start(const std::function<void(DiagnosticsOptions&)>& configure,
                                                  std::shared_ptr<DiagnosticsTransport> transport, Logger logger);
  // The running client, or none before start().
  static std::shared_ptr<DiagnosticsClient> client();
  // Ends the client (tests).
  static void stop();

  static void captureError(const std::exception& error);
  static void captureError(const std::error_code& error);
  static void captureError(const std::string& type, const std::string& description);
  static void captureException(const std::string& type, const std::string& reason);
  static void captureMessage(const std::string& message);
  static void addBreadcrumb(Breadcrumb breadcrumb);
  static std::shared_ptr<Span> startTransaction(const std::string& name, const std::string& operation);
};

}  // namespace rimlo

#include "foundation/diagnostics/DiagnosticsClient.h"

#include <cxxabi.h>

#include <cstdlib>
#include <random>
#include <typeinfo>

namespace rimlo {

struct Span::Transaction {
  std::weak_ptr<DiagnosticsClient> client;  // empty for an inert transaction
  std::string name;
  bool sampled = false;
  mutable std::mutex mutex;
  std::vector<SpanRecord> finishedChildren;          // guarded by mutex
  std::vector<std::weak_ptr<Span>> runningChildren;  // guarded by mutex
  bool finished = false;                             // guarded by mutex
};

namespace {
std::string demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
  return out;
}

double defaultRandom() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}
}  // namespace

std::string makeDiagnosticIdentifier(std::size_t digits) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(digits, '0');
  for (auto& digit : out) digit = kHex[engine() & 0xf];
  return out;
}

// --- Span

Span::Span(std::shared_ptr<Transaction> transaction, SpanRecord record)
    : transaction_(std::move(transaction)), record_(std::move(record)) {}

bool Span::isFinished() const {
  std::lock_guard lock(mutex_);
  return record_.finished;
}

std::shared_ptr<Span> Span::startChild(const std::string& operation, const std::string& description) {
  SpanRecord child;
  child.spanId = makeDiagnosticIdentifier(16);
  {
    std::lock_guard lock(mutex_);
    child.parentSpanId = record_.spanId;
  }
  child.operation = operation;
  child.description = description;
  child.start = std::chrono::system_clock::now();
  std::shared_ptr<Span> span(new Span(transaction_, std::move(child)));
  std::lock_guard lock(transaction_->mutex);
  if (!transaction_->finished) transaction_->runningChildren.push_back(span);
  return span;
}

void Span::finish() {
  finishWith(std::nullopt);
}
void Span::finish(SpanStatus status) {
  finishWith(status);
}

void Span::finishWith(std::optional<SpanStatus> status) {
  SpanRecord record;
  {
    std::lock_guard lock(mutex_);
    if (record_.finished) return;
    record_.finished = true;
    record_.status = status;
    record_.end = std::chrono::system_clock::now();
    record = record_;
  }
  const bool isRoot = record.parentSpanId.empty();
  if (!isRoot) {
    std::lock_guard lock(transaction_->mutex);
    if (!transaction_->finished) transaction_->finishedChildren.push_back(std::move(record));
    return;
  }
  {
    std::lock_guard lock(transaction_->mutex);
    if (transaction_->finished) return;
    transaction_->finished = true;
    for (const auto& weakChild : transaction_->runningChildren) {
      auto child = weakChild.lock();
      if (!child) continue;
      std::lock_guard childLock(child->mutex_);
      if (child->record_.finished) continue;
      SpanRecord unfinished = child->record_;
      unfinished.end = record.end;
      unfinished.status = SpanStatus::deadlineExceeded;
      transaction_->finishedChildren.push_back(std::move(unfinished));
    }
    transaction_->runningChildren.clear();
  }
  if (auto client = transaction_->client.lock(); client && transaction_->sampled) {
    client->sendTransaction(*transaction_, record);
  }
}

// --- DiagnosticsClient

std::shared_ptr<DiagnosticsClient> DiagnosticsClient::make(DiagnosticsOptions options,
                                                           std::shared_ptr<DiagnosticsTransport> transport,
                                                           Logger logger, std::function<double()> random) {
  return std::shared_ptr<DiagnosticsClient>(
      new DiagnosticsClient(std::move(options), std::move(transport), std::move(logger), std::move(random)));
}

DiagnosticsClient::DiagnosticsClient(DiagnosticsOptions options, std::shared_ptr<DiagnosticsTransport> transport,
                                     Logger logger, std::function<double()> random)
    : options_(std::move(options)),
      transport_(std::move(transport)),
      logger_(std::move(logger)),
      random_(random ? std::move(random) : std::function<double()>(defaultRandom)) {}

std::string DiagnosticsClient::captureError(const std::exception& error) {
  return captureError(demangled(typeid(error).name()), error.what());
}

std::string DiagnosticsClient::captureError(const std::error_code& error) {
  return captureError(std::string(error.category().name()) + " " + std::to_string(error.value()), error.message());
}

std::string DiagnosticsClient::captureError(const std::string& type, const std::string& description) {
  DiagnosticEvent event;
  event.kind = DiagnosticEventKind::error;
  event.level = DiagnosticLevel::error;
  event.errorType = type;
  event.message = description;
  return send(std::move(event));
}

std::string DiagnosticsClient::captureException(const std::string& type, const std::string& reason) {
  DiagnosticEvent event;
  event.kind = DiagnosticEventKind::exception;
  event.level = DiagnosticLevel::fatal;
  event.errorType = type;
  event.message = reason;
  return send(std::move(event));
}

std::string DiagnosticsClient::captureMessage(const std::string& message, DiagnosticLevel level) {
  DiagnosticEvent event;
  event.kind = DiagnosticEventKind::message;
  event.level = level;
  event.message = message;
  return send(std::move(event));
}

std::string DiagnosticsClient::captureCrash(const std::string& title, const std::string& reason,
                                            std::chrono::system_clock::time_point when, const std::string& report) {
  DiagnosticEvent event;
  event.kind = DiagnosticEventKind::crash;
  event.level = DiagnosticLevel::fatal;
  event.timestamp = when;
  event.errorType = title;
  event.message = reason;
  event.crashReport = report;
  return send(std::move(event));
}

void DiagnosticsClient::addBreadcrumb(Breadcrumb breadcrumb) {
  if (options_.maxBreadcrumbs == 0) return;
  if (options_.beforeBreadcrumb) {
    auto kept = options_.beforeBreadcrumb(std::move(breadcrumb));
    if (!kept) return;
    breadcrumb = std::move(*kept);
  }
  std::lock_guard lock(mutex_);
  breadcrumbs_.push_back(std::move(breadcrumb));
  while (breadcrumbs_.size() > options_.maxBreadcrumbs) breadcrumbs_.pop_front();
}

std::vector<Breadcrumb> DiagnosticsClient::breadcrumbs() const {
  std::lock_guard lock(mutex_);
  return {breadcrumbs_.begin(), breadcrumbs_.end()};
}

std::shared_ptr<Span> DiagnosticsClient::startTransaction(const std::string& name, const std::string& operation) {
  auto transaction = std::make_shared<Span::Transaction>();
  transaction->client = weak_from_this();
  transaction->name = name;
  {
    std::lock_guard lock(mutex_);
    transaction->sampled = options_.tracesSampleRate >= 1.0 || random_() < options_.tracesSampleRate;
  }
  SpanRecord root;
  root.spanId = makeDiagnosticIdentifier(16);
  root.operation = operation;
  root.description = name;
  root.start = std::chrono::system_clock::now();
  return std::shared_ptr<Span>(new Span(std::move(transaction), std::move(root)));
}

void DiagnosticsClient::sendTransaction(const Span::Transaction& transaction, const SpanRecord& root) {
  DiagnosticEvent event;
  event.kind = DiagnosticEventKind::transaction;
  event.level = DiagnosticLevel::info;
  event.transactionName = transaction.name;
  event.root = root;
  event.timestamp = root.end;
  {
    std::lock_guard lock(transaction.mutex);
    event.spans = transaction.finishedChildren;
  }
  send(std::move(event));
}

std::string DiagnosticsClient::send(DiagnosticEvent event) {
  event.eventId = makeDiagnosticIdentifier();
  event.environment = options_.environment;
  event.release = options_.release;
  if (event.kind != DiagnosticEventKind::transaction) event.breadcrumbs = breadcrumbs();
  if (options_.beforeSend) {
    auto kept = options_.beforeSend(std::move(event));
    if (!kept) {
      if (options_.debug && options_.diagnosticLevel <= DiagnosticLevel::debug) {
        logger_.debug("A report was dropped by the before-send hook");
      }
      return {};
    }
    event = std::move(*kept);
  }
  if (options_.debug && options_.diagnosticLevel <= DiagnosticLevel::debug) {
    logger_.debug("Sending %{public}s report %{public}s", diagnosticEventKindName(event.kind), event.eventId);
  }
  std::string identifier = event.eventId;
  if (transport_) transport_->send(event);
  return identifier;
}

// --- Diagnostics

namespace {
std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<DiagnosticsClient>& sharedClient() {
  static std::shared_ptr<DiagnosticsClient> client;  // guarded by sharedMutex()
  return client;
}

std::shared_ptr<Span> inertTransaction(const std::string& name, const std::string& operation) {
  // Made through a client that is gone at once, so finishing it sends nothing.
  auto placeholder = DiagnosticsClient::make(DiagnosticsOptions{}, nullptr, Logger("", ""));
  return placeholder->startTransaction(name, operation);
}
}  // namespace

std::shared_ptr<DiagnosticsClient> Diagnostics::start(const std::function<void(DiagnosticsOptions&)>& configure,
                                                      std::shared_ptr<DiagnosticsTransport> transport, Logger logger) {
  DiagnosticsOptions options;
  if (configure) configure(options);
  auto client = DiagnosticsClient::make(std::move(options), std::move(transport), std::move(logger));
  std::lock_guard lock(sharedMutex());
  sharedClient() = client;
  return client;
}

std::shared_ptr<DiagnosticsClient> Diagnostics::client() {
  std::lock_guard lock(sharedMutex());
  return sharedClient();
}

void Diagnostics::stop() {
  std::lock_guard lock(sharedMutex());
  sharedClient().reset();
}

void Diagnostics::captureError(const std::exception& error) {
  if (auto c = client()) c->captureError(error);
}
void Diagnostics::captureError(const std::error_code& error) {
  if (auto c = client()) c->captureError(error);
}
void Diagnostics::captureError(const std::string& type, const std::string& description) {
  if (auto c = client()) c->captureError(type, description);
}
void Diagnostics::captureException(const std::string& type, const std::string& reason) {
  if (auto c = client()) c->captureException(type, reason);
}
void Diagnostics::captureMessage(const std::string& message) {
  if (auto c = client()) c->captureMessage(message);
}
void Diagnostics::addBreadcrumb(Breadcrumb breadcrumb) {
  if (auto c = client()) c->addBreadcrumb(std::move(breadcrumb));
}
std::shared_ptr<Span> Diagnostics::startTransaction(const std::string& name, const std::string& operation) {
  if (auto c = client()) return c->startTransaction(name, operation);
  return inertTransaction(name, operation);
}

}  // namespace rimlo

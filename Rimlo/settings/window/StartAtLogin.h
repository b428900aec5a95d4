#pragma once
#include <QObject>
#include <chrono>
#include <memory>

#include "foundation/logging/Logger.h"
#include "foundation/threading/Executor.h"
#include "foundation/time/Clock.h"
#include "platform/LoginItem.h"

namespace rimlo {

// How often the login item's status is looked at.
struct ServiceHelperTimings {
  Clock::Duration interval = std::chrono::seconds(1);
};

// The program's login item as a toggle sees it: the live status, registration and removal, and a
// watcher that tells when the status changed outside the program (a session-settings tool, an
// editor, the entry removed). Made and used on the main thread; the watcher reads the status on
// `pool` every interval of `clock` and tells objectWillChange() on `main` only on a change.
// `item`, `clock`, `pool` and `main` outlive the helper. Destruction waits for a firing in flight,
// so none touches `item` after it.
class ServiceHelper : public QObject {
  Q_OBJECT
 public:
  ServiceHelper(platform::LoginItem& item, Clock& clock, Executor& pool, Executor& main,
                ServiceHelperTimings timings = {});
  ~ServiceHelper() override;

  // True exactly when the status is enabled now (read afresh).
  bool isEnabled() const;
  // Registers or unregisters. A failure is logged, reported to crash reporting and otherwise
  // dropped: isEnabled() then reads what the system has.
  void setEnabled(bool enabled);

 signals:
  // Before a change shows: the status changed, or a change was asked for. Main thread.
  void objectWillChange();

 private:
  struct Watcher;
  const Logger logger_ = Logger::app("ServiceHelper");
  platform::LoginItem& item_;
  std::shared_ptr<Watcher> watcher_;
};

// The boolean a "Start at Login" toggle is bound to: reads and writes through its helper.
class StartAtLogin {
 public:
  explicit StartAtLogin(ServiceHelper& helper) : helper_(helper) {}
  bool value() const { return helper_.isEnabled(); }
  void setValue(bool enabled) { helper_.setEnabled(enabled); }
  ServiceHelper& helper() { return helper_; }

 private:
  ServiceHelper& helper_;
};

}  // namespace rimlo

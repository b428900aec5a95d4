#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string_view>

namespace rimlo {

// A window (or what it hands on to) on the chain of responders that target-less menu and toolbar
// actions travel along. An object on the chain handles an action when it has the slot of the
// action's name. Main thread.
class ActionResponder {
 public:
  virtual ~ActionResponder() = default;
  // The next object on the chain, or null: a device window names its toolbar panel, which handles
  // pin, mute and record. Must be alive while it is returned (hold it in a QPointer).
  virtual QObject* nextResponder() const { return nullptr; }
};

// Sends actions that carry no live target along the responder chain: the active window first when
// it is an ActionResponder, then each next responder it names. Process-wide: the shell owns one and
// hands it to every menu holder; it outlives them. Main thread.
class ActionRouter {
 public:
  using WindowSource = std::function<QWidget*()>;

  // Starts the chain at QApplication::activeWindow().
  ActionRouter();
  // Starts the chain at the window `activeWindow` returns (tests name their own).
  explicit ActionRouter(WindowSource activeWindow);

  // The responder at the end of every chain (the application's: "terminate:"); held weakly.
  void setApplicationResponder(QObject* responder) { application_ = responder; }

  // Whether a responder on the chain answers `action` now.
  bool canHandle(std::string_view action) const;
  // Calls the first responder that answers `action` with `sender`; returns whether one did. An
  // unhandled action does nothing but a debug line.
  bool send(std::string_view action, QObject* sender) const;

  // Whether `object` has the slot an action names ("name:" takes the sender, "name" nothing).
  static bool responds(const QObject* object, std::string_view action);
  // Calls that slot on `object` now; false when it has none.
  static bool invoke(QObject* object, std::string_view action, QObject* sender);

 private:
  QObject* firstResponder(std::string_view action) const;

  WindowSource activeWindow_;
  QPointer<QObject> application_;
};

}  // namespace rimlo

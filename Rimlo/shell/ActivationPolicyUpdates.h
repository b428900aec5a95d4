#pragma once
#include <QObject>
#include <functional>

class QWidget;

namespace rimlo {

// Watches the application's top-level windows (an event filter on the application): after a turn
// of the event loop in which any was shown, hidden, closed or changed state, runs `afterEvents`
// once, however many such events came; `windowShown` hears of each top-level window as it shows
// (pop-ups and tool tips left out). Main thread; installed while it lives.
class ActivationPolicyUpdates : public QObject {
 public:
  ActivationPolicyUpdates(std::function<void()> afterEvents, std::function<void(QWidget*)> windowShown);
  ~ActivationPolicyUpdates() override;

  // Asks for one run of `afterEvents` at the next turn of the loop (one per turn, however often).
  void schedule();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const std::function<void()> afterEvents_;
  const std::function<void(QWidget*)> windowShown_;
  bool scheduled_ = false;
};

}  // namespace rimlo

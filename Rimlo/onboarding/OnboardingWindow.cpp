/*
 * Builds the single onboarding window, shows it and settles what follows its end. open() either
 * raises the window that currentWindow() points at, or pauses the opener and creates a window
 * together with a Completion holding what the ending needs. Both ways out, the flow's completed
 * signal and a close, meet in end(), which lets the first one through and calls the Completion.
 * That hides and forgets the window, resumes the opener with the token from pause(), and after a
 * full run goes on to metrics and, for a first run, the settings and the login item.
 */
#include "Rimlo/onboarding/OnboardingWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/onboarding/WelcomeView.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/windows/DeviceWindowOpener.h"
#include "foundation/diagnostics/DiagnosticsClient.h"

namespace rimlo {
namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("OnboardingWindow");
  return instance;
}

// A QPointer turns null by itself when its window is destroyed, so the static methods that read it
// cannot meet a dangling pointer.
QPointer<OnboardingWindow>& currentWindow() {
  static QPointer<OnboardingWindow> window;
  return window;
}

// The body of a window's completion, with what open() captured.
struct Completion {
  OnboardingRun run;
  DeviceWindowOpener& opener;
  QUuid token;
  Metrics& metrics;
  UserDefaults& settings;
  platform::LoginItem& loginItem;
  QPointer<OnboardingWindow> window;

  void operator()(bool fullyCompleted) const {
    logger().log("Handling onboarding completion.");
    // Only this onboarding's own window: a late completion of an older one leaves a newer one open.
    if (!window.isNull() && currentWindow().data() == window.data()) {
      window->hide();
      currentWindow().clear();
    }
    // Deletion waits for the event loop because this runs inside the window's own end(), which is
    // still on the stack.
    if (!window.isNull()) window->deleteLater();
    // A full connectDevice run hands over run.device; the same variant closed early, or another
    // variant, gives null. The resume comes before the early return, so an abandoned run also
    // undoes the pause.
    const bool handDevice = fullyCompleted && run.variant == OnboardingVariant::connectDevice;
    opener.resume(token, handDevice ? run.device : nullptr);
    if (!fullyCompleted) {
      logger().log("Onboarding wasn't fully completed, nothing more to do.");
      return;
    }
    logger().log("Onboarding was fully completed.");
    const bool firstTime = run.variant == OnboardingVariant::firstTimeOnboarding;
    if (firstTime) {
      // Stored before the login item is tried, so a failed registration still leaves the first run
      // recorded as complete.
      settings_keys::didCompleteOnboarding().write(settings, true);
      logger().log("Registered first time onboarding as completed.");
    }
    metrics.track(Event::onboardingCompleted, {{Event::Property::variant, metricsName(run.variant)}});
    if (!firstTime) return;
    logger().info("Registering main app as login launch item...");
    try {
      loginItem.registerItem();
      logger().log("Registered main app as login launch item.");
    } catch (const std::exception& error) {
      logger().error("Failed to register main app as login launch item: %{public}s", std::string(error.what()));
      Diagnostics::captureError(error);
    }
  }
};

}  // namespace

// CustomizeWindowHint turns off the default title-bar hints, which leaves the ones named here:
// title, close and minimise, but no maximise.
OnboardingWindow::OnboardingWindow(OnboardingRun run, const Environment& environment,
                                   std::function<void(bool)> completion)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint),
      completion_(std::move(completion)) {
  setWindowTitle("Rimlo");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Holds the window at its layout's size hint, so it follows the flow's size and the user cannot
  // resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  flow_ = new DeviceOnboardingView(
      std::move(run),
      {environment.makeObserver(), environment.makeStepServices, environment.metrics, environment.clock,
       environment.main, environment.welcomeClip.isEmpty() ? WelcomeView::defaultClip() : environment.welcomeClip,
       environment.clipPace},
      this);
  layout->addWidget(flow_);
  connect(flow_, &DeviceOnboardingView::completed, this, [this] { end(true); });
}

void OnboardingWindow::open(const Environment& environment, OnboardingVariant variant, ExternalDeviceRef device,
                            DeviceWindowOpener& opener) {
  logger().info("Opening onboarding in variant %{public}s.", metricsName(variant));
  if (auto* window = currentWindow().data()) {
    logger().log("Onboarding window already available, ordering to front.");
    environment.activationPolicy.openWindow([window] {
      window->show();
      return window;
    });
    return;
  }
  OnboardingRun run{variant, variant == OnboardingVariant::connectDevice ? std::move(device) : nullptr};
  const QUuid token = opener.pause();
  environment.metrics.track(Event::onboardingStarted, {{Event::Property::variant, metricsName(variant)}});
  environment.metrics.enqueue(
      [](AnalyticsInstance& instance) { Metrics::timeEvent(instance, Event::onboardingCompleted, true); });
  // The function captures open()'s locals by reference, so the policy has to run it before open()
  // returns.
  environment.activationPolicy.openWindow([&]() -> QWidget* {
    // The window's constructor takes the callback, while the Completion needs the window. Sharing
    // the Completion lets its window pointer be filled in after construction and still be seen by
    // the callback.
    auto completion = std::make_shared<Completion>(
        Completion{run, opener, token, environment.metrics, environment.settings, environment.loginItem, {}});
    auto* window = new OnboardingWindow(run, environment, [completion](bool fully) { (*completion)(fully); });
    completion->window = window;
    currentWindow() = window;
    // The flow makes its first step as it is shown: the window is centred at the size it then has.
    window->show();
    // Layouts settle on posted requests: the flow's and the window's are settled here, at once.
    if (QLayout* flowLayout = window->flow()->layout()) flowLayout->activate();
    window->layout()->activate();
    window->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      // The frame, title bar included, is centred in the screen area left free by panels, and
      // move() also takes the frame's corner. With 1920×1040 free at the origin and a 600×500
      // frame, the centre is (959, 519) and the corner lands at (660, 270).
      QRect frame = window->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      window->move(frame.topLeft());
    }
    logger().log("Opened onboarding in variant %{public}s.", metricsName(variant));
    return window;
  });
}

OnboardingWindow* OnboardingWindow::current() {
  return currentWindow().data();
}

// Works on a copy of the pointer, because closing runs end(false) and the Completion clears
// currentWindow(). The direct delete does not depend on the event loop running again, and Qt drops
// the pending deleteLater() with the object.
void OnboardingWindow::close() {
  QPointer<OnboardingWindow> window = currentWindow();
  if (window.isNull()) return;
  window->QWidget::close();
  delete window.data();
}

void OnboardingWindow::end(bool fullyCompleted) {
  if (ended_) return;
  // Set before the calls below, so a call that leads back here returns at once.
  ended_ = true;
  flow_->finish();
  completion_(fullyCompleted);
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
  if (!ended_) {
    logger_.log("Onboarding window closed by user, calling completion handler.");
    end(false);
  }
  event->accept();
}

void OnboardingWindow::mousePressEvent(QMouseEvent* event) {
  // A drag on the background moves the window (the steps' own controls take their clicks first).
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QWidget::mousePressEvent(event);
}

}  // namespace rimlo

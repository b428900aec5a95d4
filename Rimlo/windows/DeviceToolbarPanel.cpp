/*
 * Runs the floating toolbar of a device window: when it shows, where it sits, how it looks and
 * what its actions do. Hover, flash, rotation and settings changes update state and then go
 * through updateVisibility(), which places the panel before showing it. The device window is held
 * weakly and checked before use. Record starts a recorder whose status a repeating timer copies to
 * the menu. Stopping hands it to a RecordingStopSequence, which finishes the movie, makes a
 * document, presents or exports it and then deletes the raw file, even after the panel has gone.
 */
#include "Rimlo/windows/DeviceToolbarPanel.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "Rimlo/interface/DesktopAppearance.h"
#include "Rimlo/interface/ElidingLabel.h"
#include "Rimlo/interface/ObservableError.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/shell/DesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/windows/DeviceToolbarIcons.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowGeometry.h"
#include "Rimlo/windows/RecordingControl.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/threading/MainQueue.h"
#include "platform/linux/X11WindowDesktops.h"
#include "typed-settings/SettingChanges.h"

namespace rimlo {

namespace toolbarpanel {

QRectF toolbarFrame(const QRectF& deviceFrame, const std::optional<QRectF>& visibleFrame) {
  const double top = deviceFrame.y() + deviceFrame.height();
  const QRectF above(deviceFrame.x(), top + DeviceToolbarPanel::kToolbarGap, deviceFrame.width(),
                     DeviceToolbarPanel::kToolbarHeight);
  if (!visibleFrame) return above;
  // With y growing upwards, maxY is the panel's top edge. A device frame at y 100, 800 high, puts
  // the panel at y 910 with maxY 962. If the visible frame ends at 950 the test fails and the
  // panel goes below, at y 100 - 62 = 38, where its top edge at 90 leaves the same 10-point gap.
  const double midX = above.x() + above.width() / 2;
  const double maxY = above.y() + above.height();
  const QRectF& visible = *visibleFrame;
  const bool inside = midX >= visible.x() && midX < visible.x() + visible.width() && maxY >= visible.y() &&
                      maxY < visible.y() + visible.height();
  if (inside) return above;
  return {deviceFrame.x(), deviceFrame.y() - (DeviceToolbarPanel::kToolbarHeight + DeviceToolbarPanel::kToolbarGap),
          deviceFrame.width(), DeviceToolbarPanel::kToolbarHeight};
}

bool isToolbarVisible(const VisibilityInputs& inputs) {
  // The order of the tests is the precedence: rotation and the switched-off setting win over
  // everything after them, so a flash or a hover can't bring the toolbar up in the middle of a
  // turn.
  if (inputs.isRotating || !inputs.toolbarEnabled) return false;
  if (!inputs.toolbarAutoHide) return true;
  return inputs.isInInitialFlash || inputs.isDeviceWindowHoveringDelayed || inputs.isToolbarPanelHoveringDelayed;
}

bool isLightLook(const std::optional<DeviceRimlo>& frame, bool desktopIsLight) {
  return frame && frame->frontColor() == DeviceRimlo::FrontColor::white && desktopIsLight;
}

bool isTooQuiet(const platform::OutputVolume& volume, bool muted) {
  return muted || volume.isBelow(0.15);
}

std::string deviceWord(const std::optional<DeviceRimlo>& frame) {
  if (!frame) return "mirrored device";
  switch (frame->model().family()) {
    case DeviceFamily::iPhone:
      return "iPhone";
    case DeviceFamily::iPod:
      return "iPod touch";
    case DeviceFamily::iPad:
      return "iPad";
    case DeviceFamily::appleTV:
      return "Apple TV";
    case DeviceFamily::vision:
      return "Vision Pro";
  }
  // Reached by a family value that has no case above, so the alert's sentence still reads well.
  return "mirrored device";
}

}  // namespace toolbarpanel

namespace {

const char* boolText(bool value) {
  return value ? "true" : "false";
}

QPalette lookPalette(bool light) {
  // Starts from the application's palette, so roles not set below, such as highlights, keep the
  // desktop's colours.
  QPalette palette = QGuiApplication::palette();
  const QColor window = light ? QColor(0xec, 0xec, 0xec) : QColor(0x2b, 0x2b, 0x2b);
  const QColor text = toolbaricons::templateColor(light);
  for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base}) palette.setColor(role, window);
  for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) palette.setColor(role, text);
  return palette;
}

}  // namespace

// Tests the Qt platform plugin, not the session: under XWayland the application runs on the X11
// plugin, so windows can be placed there.
bool DeviceToolbarPanel::canPlaceWindows() {
  return QGuiApplication::platformName() != QLatin1String("wayland");
}

// The window is the Qt parent and so owns the panel, yet it is also kept as a QPointer. While the
// parent is being destroyed the panel may still run code, and the cleared pointer then says that
// the window can't be used any more. The router gets its own guard for the same reason.
DeviceToolbarPanel::DeviceToolbarPanel(DeviceWindow& window, const DeviceWindowServices& services)
    : QWidget(&window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      services_(services),
      deviceWindow_(&window),
      router_([guard = QPointer<DeviceWindow>(&window)]() -> QWidget* { return guard.data(); }) {
  setObjectName("DeviceToolbarPanel");
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Without tracking, move events arrive only while a button is held, and mouseMoveEvent() could
  // not correct the hover state.
  setMouseTracking(true);
  // Makes Qt fill the panel with the palette's Window colour, which is how the look chosen in
  // updateAppearance() becomes its background.
  setAutoFillBackground(true);

  // The menu reads and writes the window's frame and mute state, while the window lives.
  QPointer<DeviceWindow> guard(&window);
  // Both bindings hold the window through the guard, so a menu that outlasts it reads an empty
  // frame and an unmuted state, and its writes are dropped.
  Binding<std::optional<DeviceRimlo>> frame{[guard]() -> std::optional<DeviceRimlo> {
                                              return guard ? guard->viewModel().deviceRimlo()
                                                           : std::optional<DeviceRimlo>();
                                            },
                                            [guard](const std::optional<DeviceRimlo>& rimlo) {
                                              if (guard) guard->viewModel().setDeviceRimlo(rimlo);
                                            }};
  Binding<bool> muted{[guard] { return guard && guard->viewModel().isMuted(); },
                      [guard](const bool& value) {
                        if (guard) guard->viewModel().setMuted(value);
                      }};
  toolbarMenu_ = std::make_unique<DeviceToolbarMenu>(
      router_, services_.settings, window.externalDevice(), window.deviceModel(), std::move(frame), std::move(muted),
      window.windowAutosaveName(), [] { return std::chrono::system_clock::now(); });
  toolbarMenu_->setDeviceWindowTitle(window.windowTitle());
  toolbarMenu_->setDeviceToolbarPanel(this);

  // The title row: close and minimise, the window's title over the status, then the toolbar.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(6);
  closeButton_ = new QToolButton(this);
  closeButton_->setObjectName("closeButton");
  closeButton_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  closeButton_->setToolTip(tr("Close"));
  closeButton_->setAutoRaise(true);
  connect(closeButton_, &QToolButton::clicked, this, &DeviceToolbarPanel::performClose);
  minimizeButton_ = new QToolButton(this);
  minimizeButton_->setObjectName("minimizeButton");
  minimizeButton_->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
  minimizeButton_->setToolTip(tr("Minimize"));
  minimizeButton_->setAutoRaise(true);
  connect(minimizeButton_, &QToolButton::clicked, this, &DeviceToolbarPanel::performMiniaturize);
  row->addWidget(closeButton_);
  row->addWidget(minimizeButton_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(0);
  titleLabel_ = new ElidingLabel(this);
  titleLabel_->setObjectName("title");
  QFont bold = titleLabel_->font();
  bold.setBold(true);
  titleLabel_->setFont(bold);
  subtitleLabel_ = new ElidingLabel(this);
  subtitleLabel_->setObjectName("subtitle");
  QFont small = subtitleLabel_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  subtitleLabel_->setFont(small);
  for (QLabel* label : {titleLabel_, subtitleLabel_}) {
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Lets presses on the texts through to the panel, so that the title area can be used to drag
    // the device window.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(label);
  }
  // The stretch factor gives the texts the spare width, which pushes the toolbar to the far end of
  // the row.
  row->addLayout(texts, 1);
  if (QToolBar* toolbar = toolbarMenu_->nsToolbar()) {
    toolbar->setParent(this);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setIconSize(QSize(22, 22));
    row->addWidget(toolbar);
  }
  // The labels must exist by now: the setMenuWindowTitle() and setMenuWindowSubtitle() overrides,
  // through which the menu hands over its texts, use them without a null check.
  toolbarMenu_->attach(this, AppMenuHolder::title | AppMenuHolder::subtitle);

  // Frame changes made elsewhere (the device's finish) reach the menu and the look.
  connect(&window.viewModel(), &DeviceWindowViewModel::deviceRimloChanged, this, [this] {
    toolbarMenu_->objectWillChange().send();
    updateAppearance();
  });
  connect(&services_.appearance, &DesktopAppearance::changed, this, &DeviceToolbarPanel::updateAppearance);

  // The first pass over the state, run once the menu and the widgets exist. The finish comes
  // before the look because updateAppearance() reads the menu's current frame, which
  // updateToolbarMenu() may have changed.
  applyPinning();
  updateToolbarMenu();
  updateAppearance();
  updateVisibility();

  // The settings as the user set them: a missing "toolbarEnabled" reads as its default (true), so
  // the first explicit "Hide Toolbar" is a change and hides the panel.
  SettingsKeys keys;
  toolbarEnabledChanges_ = settingChanges(services_.settings, keys.toolbarEnabled, this);
  toolbarAutoHideChanges_ = settingChanges(services_.settings, keys.toolbarAutoHide, this);
  // The last values are taken before the signals are connected, so a notice that repeats the
  // current value is dropped. Otherwise it would start a flash although nothing had been switched
  // on.
  lastToolbarEnabled_ = toolbarEnabledChanges_->value();
  lastToolbarAutoHide_ = toolbarAutoHideChanges_->value();
  connect(toolbarEnabledChanges_, &BoolSettingChanges::changed, this, [this](bool enabled) {
    if (enabled == lastToolbarEnabled_) return;
    lastToolbarEnabled_ = enabled;
    if (enabled) {
      // flashToolbar() updates the visibility itself. Switching the toolbar on therefore shows it
      // for the flash time even with auto-hide on and the pointer elsewhere, so the user sees the
      // effect.
      flashToolbar();
    } else {
      updateVisibility();
    }
  });
  connect(toolbarAutoHideChanges_, &BoolSettingChanges::changed, this, [this](bool autoHide) {
    if (autoHide == lastToolbarAutoHide_) return;
    lastToolbarAutoHide_ = autoHide;
    updateVisibility();
  });
}

DeviceWindow* DeviceToolbarPanel::deviceWindow() const {
  return deviceWindow_;
}

DeviceToolbarPanel::~DeviceToolbarPanel() {
  // The holder's window texts point here; it must not reach them while the menu goes.
  toolbarMenu_->detach();
  // A window that goes while it records (its device gone, closed, the program quitting) stops the
  // recording as Stop does: the movie is completed and exported without a window.
  if (recorder_ && !isStoppingRecording()) {
    logger_.log("The device window goes while recording; completing the recording.");
    // The new sequence shares the recorder, so the movie outlives recorder_. Its pointer to this
    // panel is cleared as the QWidget part is destroyed, and the steps that run later take their
    // branch without a window. A sequence already running needs no second one, as it holds the
    // recorder itself.
    stopRecording();
  }
}

// Runs the task on the main queue after the delay, unless the panel has been destroyed by then.
// The callers keep the handle in a ScopedTimer member, so that starting the same wait again
// replaces the earlier one.
TimerHandle DeviceToolbarPanel::after(std::chrono::milliseconds delay, std::function<void(DeviceToolbarPanel&)> task) {
  return services_.clock.scheduleAfter(delay, MainQueue::main(),
                                       [guard = QPointer<DeviceToolbarPanel>(this), task = std::move(task)] {
                                         if (guard) task(*guard);
                                       });
}

// --- Texts

QString DeviceToolbarPanel::title() const {
  return titleLabel_->text();
}

QString DeviceToolbarPanel::subtitle() const {
  return subtitleLabel_->text();
}

void DeviceToolbarPanel::setMenuWindowTitle(const QString& title) {
  titleLabel_->setText(title);
  // The panel is frameless, so the label is what the user reads; this gives the window system the
  // same text.
  setWindowTitle(title);
}

void DeviceToolbarPanel::setMenuWindowSubtitle(const QString& subtitle) {
  subtitleLabel_->setText(subtitle);
}

// --- Visibility

bool DeviceToolbarPanel::isToolbarVisible() const {
  SettingsKeys keys;
  // The six values are matched to VisibilityInputs by position and are all bools, so a swapped
  // pair would still compile. Keep this list in the order of the struct's fields. The settings are
  // read afresh here; lastToolbarEnabled_ and lastToolbarAutoHide_ serve only to detect changes.
  return toolbarpanel::isToolbarVisible({isRotating_, keys.toolbarEnabled.read(services_.settings),
                                         keys.toolbarAutoHide.read(services_.settings), isInInitialFlash_,
                                         isDeviceWindowHoveringDelayed_, isToolbarPanelHoveringDelayed_});
}

// The one place that shows the panel by the rules, and it can be called at any time: with nothing
// changed it merely puts the panel back in its place. Code that changes an input of the rule must
// call it afterwards.
void DeviceToolbarPanel::updateVisibility() {
  if (!deviceWindow_) return;
  // A hidden or minimised window has no toolbar either; nor has any window where none can be placed.
  const bool windowShown = deviceWindow_->isVisible() && !deviceWindow_->isMinimized();
  if (isToolbarVisible() && windowShown && canPlaceWindows()) {
    // Placed before show(), so the panel doesn't appear at an old position first. It also runs
    // when the panel is already visible, which corrects its place after the window has moved.
    followDeviceWindow();
    if (!isVisible()) {
      show();
      // A window manager may put a window it maps on the current desktop only.
      if (toolbarMenu_->isPinned()) pinWindow(*this, true);
    }
  } else if (isVisible()) {
    hide();
  }
}

// Entering takes effect at once, while leaving is delayed. The instant flag says where the pointer
// is now, and the delayed flag is what the visibility rule reads.
void DeviceToolbarPanel::deviceWindowHoverBegan() {
  isDeviceWindowHoveringInstant_ = true;
  isDeviceWindowHoveringDelayed_ = true;
  updateVisibility();
}

void DeviceToolbarPanel::deviceWindowHoverEnded() {
  isDeviceWindowHoveringInstant_ = false;
  // The grace time lets the pointer cross the gap between the windows. Leave the device window at
  // 0 s and reach the panel at 0.2 s: with a grace of 0.5 s the window's delayed flag stays true
  // until then, and the panel's own flag has taken over by the time it drops.
  deviceWindowHoveringInstantTimer_ =
      ScopedTimer(after(services_.timings.toolbarHoverGrace, [](DeviceToolbarPanel& panel) {
        // Copies the instant flag instead of storing false, because deviceWindowHoverBegan()
        // doesn't cancel this timer. If the pointer has come back in the meantime, the copy is
        // true and the toolbar stays.
        panel.isDeviceWindowHoveringDelayed_ = panel.isDeviceWindowHoveringInstant_;
        panel.updateVisibility();
      }));
}

void DeviceToolbarPanel::toolbarPanelHoverChanged(bool inside) {
  isToolbarPanelHoveringInstant_ = inside;
  if (!inside) {
    toolbarPanelHoveringInstantTimer_ =
        ScopedTimer(after(services_.timings.toolbarHoverGrace, [](DeviceToolbarPanel& panel) {
          // A pointer that came back within the grace time has made both flags true again, so
          // there is nothing to update.
          if (panel.isToolbarPanelHoveringDelayed_ == panel.isToolbarPanelHoveringInstant_) return;
          panel.isToolbarPanelHoveringDelayed_ = panel.isToolbarPanelHoveringInstant_;
          panel.updateVisibility();
        }));
  } else if (!isToolbarPanelHoveringDelayed_) {
    isToolbarPanelHoveringDelayed_ = true;
    updateVisibility();
  }
}

// The flag goes up before updateVisibility() reads it. Replacing the timer makes a second flash
// count from its own start: with 3 s, flashes at 0 s and 2 s end together at 5 s.
void DeviceToolbarPanel::flashToolbar() {
  isInInitialFlash_ = true;
  updateVisibility();
  initialFlashTimer_ = ScopedTimer(after(services_.timings.toolbarFlash, [](DeviceToolbarPanel& panel) {
    panel.isInInitialFlash_ = false;
    panel.updateVisibility();
  }));
}

// Hover and flash flags go on changing during a turn, so when it ends the rule is applied to the
// state of that moment, not to the one before the turn.
void DeviceToolbarPanel::setRotating(bool rotating) {
  isRotating_ = rotating;
  updateVisibility();
}

// --- Placement

QRectF DeviceToolbarPanel::toolbarFrame() const {
  if (!deviceWindow_) return {};
  std::optional<QRectF> visible;
  // availableGeometry() leaves out docks and task bars, so a panel that would land under one of
  // them goes below the window instead. Qt counts y downwards from the top, so the rectangle is
  // converted before it meets the rules, which count from the bottom.
  if (const QScreen* screen = this->screen()) visible = devicewindow::fromQt(QRectF(screen->availableGeometry()));
  return toolbarpanel::toolbarFrame(deviceWindow_->frame(), visible);
}

void DeviceToolbarPanel::followDeviceWindow() {
  if (!deviceWindow_) return;
  const QRectF qt = devicewindow::toQt(toolbarFrame());
  const QRect target(qRound(qt.x()), qRound(qt.y()), qRound(qt.width()), qRound(qt.height()));
  // The fixed size is set first because a widget's minimum and maximum sizes bound what
  // setGeometry() can do: with the old limits still in force, a new width would be refused.
  setFixedSize(target.size());
  if (geometry() != target) setGeometry(target);
}

// --- Appearance

void DeviceToolbarPanel::updateAppearance() {
  // Depends on the menu's current frame and the desktop's look, so it has to run again when either
  // changes. A dark desktop gives the dark look even to a device with a white front.
  lightLook_ = toolbarpanel::isLightLook(toolbarMenu_->currentRimlo(), services_.appearance.isLight());
  setPalette(lookPalette(lightLook_));
  if (toolbarMenu_->lightLook() != lightLook_) toolbarMenu_->setLightLook(lightLook_);
}

// --- Pinning

void DeviceToolbarPanel::pinWindow(QWidget& window, bool pinned) {
  // Recorded before the early returns below, so the window's level can be read even where the
  // window system can't be told about it.
  window.setProperty(ActivationPolicy::kWindowLevelProperty, pinned ? ActivationPolicy::kPopUpMenuLevel : 0);
  if (!canPlaceWindows()) return;
  // The attribute is set once the widget has a native window. Before that a widget flag is enough;
  // afterwards setWindowFlag() would hide the widget, so the change has to go to the QWindow
  // instead.
  if (!window.testAttribute(Qt::WA_WState_Created)) {
    // No native window yet: the flag is the one it will be made with; the desktops follow on showing.
    if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) != pinned) {
      window.setWindowFlag(Qt::WindowStaysOnTopHint, pinned);
    }
    return;
  }
  // The native window's own flag: the widget is not made again, and X11 says _NET_WM_STATE_ABOVE.
  if (QWindow* handle = window.windowHandle()) handle->setFlag(Qt::WindowStaysOnTopHint, pinned);
  // winId() creates a native window when there is none, which is why this line comes after the
  // check above. For a panel pinned before its first show, updateVisibility() calls pinWindow()
  // again once it is mapped.
  platform::setX11WindowOnAllDesktops(static_cast<std::uint32_t>(window.winId()), pinned);
}

void DeviceToolbarPanel::applyPinning() {
  // Reads the menu's stored state, so a caller that changes the pin must store it first. Both
  // windows are treated alike, as a toolbar left behind on another desktop or under other windows
  // would be of no use.
  const bool pinned = toolbarMenu_->isPinned();
  pinWindow(*this, pinned);
  if (deviceWindow_) pinWindow(*deviceWindow_, pinned);
}

// --- Frame finish

void DeviceToolbarPanel::updateToolbarMenu() {
  // A chosen finish wins over the device's own. Without a choice the device's finish is applied if
  // it is known, else the frame stays as it is. In both cases the window's current model is passed
  // on, so only the finish changes here.
  if (const auto finish = toolbarMenu_->selectedFinish()) {
    if (!deviceWindow_) return;
    deviceWindow_->changeDeviceRimlo(deviceWindow_->deviceModel(), *finish);
    toolbarMenu_->setDidChangeFinish(true);
    return;
  }
  if (deviceWindow_) {
    if (const auto own = deviceWindow_->externalDevice()->finish()) {
      deviceWindow_->changeDeviceRimlo(deviceWindow_->deviceModel(), *own);
    }
  }
  // Without a chosen finish the frame counts as the device's own, so both marks of a user's change
  // are taken back.
  toolbarMenu_->setDidChangeModel(false);
  toolbarMenu_->setDidChangeFinish(false);
}

void DeviceToolbarPanel::selectFinish(QObject* sender) {
  const auto* action = qobject_cast<QAction*>(sender);
  // The exact type is tested because QVariant::value() returns a default-made DeviceFinish for
  // other data, which would then be applied as though the user had picked it.
  if (action == nullptr || action->data().metaType() != QMetaType::fromType<DeviceFinish>()) return;
  // The choice is stored first, since updateToolbarMenu() reads it back from the menu, and the
  // look comes last, since it depends on the resulting frame.
  toolbarMenu_->setSelectedFinish(action->data().value<DeviceFinish>());
  toolbarMenu_->update();
  updateToolbarMenu();
  updateAppearance();
}

// --- Actions

void DeviceToolbarPanel::togglePin(QObject*) {
  if (!canPlaceWindows()) {
    // Wayland keeps no client's window on top: the stored state stays, so the window never claims it.
    logger_.log("Pinning is not available on this desktop");
    Alert alert;
    alert.style = Alert::Style::informational;
    alert.message = "Windows can't be kept on top here";
    alert.informativeText =
        "This desktop doesn't let applications keep their windows on top. Use \"Always on Top\" in the "
        "window menu of your desktop instead.";
    alert.buttons = {"Dismiss"};
    alert.parent = deviceWindow_;
    services_.desktop.runAlert(alert);
    return;
  }
  const bool pinned = !toolbarMenu_->isPinned();
  // Stored before applyPinning(), which reads the state from the menu and would otherwise apply
  // the old one.
  toolbarMenu_->setPinned(pinned);
  logger_.log("Updated Pinning to %{public}s", std::string(boolText(pinned)));
  applyPinning();
}

void DeviceToolbarPanel::toggleMute(QObject*) {
  logger_.info("Toggling mute state.");
  const bool muted = !toolbarMenu_->isMuted();
  toolbarMenu_->setMuted(muted);
  logger_.log("Toggled mute state to isMuted: %{public}s", std::string(boolText(muted)));
  // Muting needs no check; the system's volume matters only when the user now expects to hear
  // something.
  if (!muted) {
    logger_.info("Just unmuted, checking for low volume.");
    warnIfSystemVolumeLow();
  }
}

// Asks the default output device for its volume and mute state. When they can't be read, the error
// is logged and captured and the user gets no alert, as nothing is known to be wrong with the
// sound.
void DeviceToolbarPanel::warnIfSystemVolumeLow() {
  platform::OutputVolume volume;
  bool muted = false;
  try {
    platform::SystemVolume& system = services_.systemVolume;
    const platform::AudioOutputDevice device = system.defaultOutputDevice();
    volume = system.volume(device);
    muted = system.isMuted(device);
  } catch (const platform::SystemVolumeError& error) {
    logger_.error("Failed to get current system volume: %{public}s", error.localizedDescription());
    Diagnostics::captureError(error);
    return;
  }
  logger_.info("System audio volume: %f. System audio muted: %s.", static_cast<double>(volume.scalar()),
               std::string(boolText(muted)));
  if (!toolbarpanel::isTooQuiet(volume, muted)) {
    logger_.log("Just unmuted device system volume is good, no alerting required.");
    return;
  }
  logger_.log("Just unmuted device while system volume is low or muted; presenting alert.");
  Alert alert;
  alert.style = Alert::Style::informational;
  // Mute is named first: a muted output at 80 % is reported as muted, not as very low.
  alert.message = muted ? "System volume muted" : "System volume very low";
  alert.informativeText = "Turn up the volume of your computer to make sure the " +
                          toolbarpanel::deviceWord(toolbarMenu_->currentRimlo()) + " is audible.";
  alert.buttons = {"Dismiss"};
  alert.parent = deviceWindow_;
  services_.desktop.runAlert(alert);
}

void DeviceToolbarPanel::toggleChangeRimlo(QObject* sender) {
  selectFinish(sender);
}

void DeviceToolbarPanel::toggleMatchHardware(QObject*) {
  // An empty choice sends updateToolbarMenu() down its second branch, where the device's own
  // finish is applied if it has one.
  toolbarMenu_->setSelectedFinish(std::nullopt);
  toolbarMenu_->update();
  updateToolbarMenu();
  updateAppearance();
}

void DeviceToolbarPanel::alertInstallHelper(QObject*) {
  services_.links.showHelperRequiredAlert("Match Hardware Color");
}

// --- Window behaviour

void DeviceToolbarPanel::performClose() {
  hide();
  // Nothing may follow this call: if closing deletes the window, this panel is its child and goes
  // with it.
  if (deviceWindow_) deviceWindow_->close();
}

void DeviceToolbarPanel::performMiniaturize() {
  hide();
  if (deviceWindow_) deviceWindow_->showMinimized();
}

bool DeviceToolbarPanel::event(QEvent* event) {
  // The panel never keeps the focus: the device window takes keyboard input.
  if (event->type() == QEvent::WindowActivate && deviceWindow_ && !deviceWindow_->isActiveWindow()) {
    // Set before the activation is requested, so the window finds it when it becomes active and
    // can tell this return of the focus from a real activation. takeFocusReturn() clears it on
    // reading.
    returnsFocus_ = true;
    deviceWindow_->activateWindow();
  }
  return QWidget::event(event);
}

void DeviceToolbarPanel::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  toolbarPanelHoverChanged(true);
}

void DeviceToolbarPanel::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  toolbarPanelHoverChanged(false);
}

void DeviceToolbarPanel::mouseMoveEvent(QMouseEvent* event) {
  // Does the work of an enter or leave event when the flags disagree with the pointer's position.
  // While a button is held, Qt keeps sending moves to this widget with positions beyond its edges,
  // so inside can be false here. When the flags already agree, the grace timer isn't started
  // again.
  const bool inside = QRectF(QPointF(0, 0), QSizeF(size())).contains(event->position());
  if (inside != isToolbarPanelHoveringInstant_ || (inside && !isToolbarPanelHoveringDelayed_)) {
    toolbarPanelHoverChanged(inside);
  }
  QWidget::mouseMoveEvent(event);
}

void DeviceToolbarPanel::mousePressEvent(QMouseEvent* event) {
  // A press on the panel's empty space activates the device window and drags it (the panel follows).
  if (!deviceWindow_ || event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  deviceWindow_->raise();
  deviceWindow_->activateWindow();
  // Hands the drag over to the window system, which moves the window from here on. The handle is
  // null until the window has a native one, and then there is nothing to drag.
  if (QWindow* handle = deviceWindow_->windowHandle()) handle->startSystemMove();
}

// --- Recording

namespace {

std::string errorText(std::exception_ptr error) {
  return ObservableError::localizedDescription(error);
}

void finishTrace(const std::shared_ptr<Span>& trace, std::optional<SpanStatus> status = std::nullopt) {
  // Accepts a null trace, so the callers can finish it on every path without checking.
  if (!trace) return;
  if (status) {
    trace->finish(*status);
  } else {
    trace->finish();
  }
}

}  // namespace

// One stop of a recording, from its finish() to the post-recording window. Each step continues on
// the main queue. It holds the recorder and the trace strongly and the panel weakly, and owns
// itself (through its continuations) until it ends, so a recording completes when its panel goes.
class RecordingStopSequence final : public std::enable_shared_from_this<RecordingStopSequence> {
 public:
  // Takes what the later steps need out of the panel, since the panel may be destroyed between two
  // of them. The services are copied and the recorder is shared; only panel_ can become null.
  RecordingStopSequence(DeviceToolbarPanel& panel, std::shared_ptr<PanelRecorder> recorder, std::shared_ptr<Span> trace)
      : panel_(&panel),
        services_(panel.services_),
        recording_(panel.services_.recording),
        recorder_(std::move(recorder)),
        trace_(std::move(trace)),
        inFlight_(recording_.inFlight.hold()) {}

  void start() {
    logger_.info("Stopping recording.");
    // Requires that a shared_ptr already owns the object, which stopRecording() sees to with
    // make_shared; otherwise shared_from_this() throws. The captured self is what keeps the
    // sequence alive until the next step runs.
    auto self = shared_from_this();
    recorder_->finish().then(MainQueue::main(), [self](const Future<void>& finished) {
      if (auto error = finished.error()) {
        // A failure here takes a different path from later ones: finishFailed() clears the panel's
        // recorder, whereas fail() keeps it for another try.
        self->finishFailed(error);
        return;
      }
      self->makeDocument();
    });
  }

 private:
  void makeDocument() {
    auto self = shared_from_this();
    Future<ProjectDocument> made;
    // The call can fail in two ways, by throwing at once or through its future. Both end in
    // fail(), so the trace is finished and the user told either way.
    try {
      made = recording_.makeDocument(recorder_->outputURL());
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    made.then(MainQueue::main(), [self](const Future<ProjectDocument>& document) {
      if (auto error = document.error()) {
        self->fail(error);
        return;
      }
      // document_ has to be filled before the next step, as loadDuration() and present() use it
      // without a check.
      self->document_ = document.get();
      self->loadDuration();
    });
  }

  void loadDuration() {
    auto self = shared_from_this();
    const auto* asset = std::get_if<std::shared_ptr<const MovieAsset>>(&document_->recordingAsset());
    if (asset == nullptr || !*asset) {
      // A document without a movie asset is still presented; it just has no length to report, so
      // the metric gets 0.
      duration_ = 0;
      present();
      return;
    }
    (*asset)->loadProperties().then(MainQueue::main(), [self](const Future<MovieAssetProperties>& properties) {
      if (auto error = properties.error()) {
        self->fail(error);
        return;
      }
      self->duration_ = properties.get().duration.seconds();
      self->present();
    });
  }

  // The window when its device window is still there, else the same export without one. The raw
  // movie stays until the export is under way (with a window) or done (without), so that a failure
  // before leaves the retry its movie.
  void present() {
    auto self = shared_from_this();
    // The panel and its window are checked anew here, because either may have gone while the
    // earlier steps were waiting.
    DeviceWindow* window = panel_ ? panel_->deviceWindow() : nullptr;
    Future<void> presented;
    try {
      if (window != nullptr) {
        // Taken now, because the window may be closed before complete() sends the metric. Without
        // a window the field keeps its "Unknown".
        deviceModel_ = window->deviceModel().isUnknown ? "Unknown" : window->deviceModel().id;
        presented = window->presentRecordingWindow(*document_);
      } else {
        logger_.log("The device window has gone; exporting the recording without a window.");
        presented = RecordingWindow::exportWithoutWindow(*document_, recording_.window);
      }
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    presented.then(MainQueue::main(), [self](const Future<void>& result) {
      if (auto error = result.error()) {
        self->fail(error);
        return;
      }
      self->complete();
    });
  }

  void complete() {
    std::error_code error;
    // remove() returns false without setting an error when the file doesn't exist. That case is
    // turned into no_such_file_or_directory below, so it is reported like a real failure. Neither
    // stops the sequence, as the recording itself has been handed on.
    if (!std::filesystem::remove(recorder_->outputURL(), error) || error) {
      const std::system_error failure(error ? error : std::make_error_code(std::errc::no_such_file_or_directory),
                                      recorder_->outputURL().string());
      logger_.error("Failed to remove raw recording file: %{public}@", std::string(failure.what()));
      Diagnostics::captureError(failure);
    }
    services_.metrics.track(Event::recordingFinished, {{Event::Property::recordingDuration, duration_},
                                                       {Event::Property::externalDeviceModel, deviceModel_}});
    // Compares the recorders, so the sequence clears the panel only if it still holds the
    // recording that was stopped here.
    if (panel_ && panel_->recorder_ == recorder_) panel_->clearRecording();
    finishTrace(trace_);
  }

  // A failure after the movie was complete: the recorder stays, and the next Record retries from the
  // document with the same movie.
  void fail(std::exception_ptr error) {
    // Leaves the panel's recorder_ set. The next Record therefore goes to stopRecording() instead
    // of starting a new movie, once this sequence has been released and isStoppingRecording() is
    // false.
    logger_.error("Error during finish or export. %{public}s", errorText(error));
    ObservableError::report(error);
    finishTrace(trace_, SpanStatus::internalError);
    alert(errorText(error));
  }

  // finish() itself failed: nothing to retry. Whatever movie there is stays, named in the alert, and
  // the panel records again.
  void finishFailed(std::exception_ptr error) {
    logger_.error("Error during finish or export. %{public}s", errorText(error));
    ObservableError::report(error);
    finishTrace(trace_, SpanStatus::internalError);
    // Cleared before the alert, so that the panel is already idle while the user reads it.
    if (panel_ && panel_->recorder_ == recorder_) panel_->clearRecording();
    std::string text = errorText(error);
    std::error_code exists;
    // The error_code overload doesn't throw. When the file can't be checked it returns false, and
    // the text simply leaves the path out.
    if (std::filesystem::exists(recorder_->outputURL(), exists))
      text += "\n\nThe raw recording was kept at " + recorder_->outputURL().string() + ".";
    alert(text);
  }

  void alert(const std::string& informativeText) {
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.message = "Recording can't be finished";
    alert.informativeText = informativeText;
    alert.buttons = {"Dismiss"};
    // Without a panel or window the alert has no parent but is still shown, so the failure of a
    // closed window's recording reaches the user.
    alert.parent = panel_ ? panel_->deviceWindow() : nullptr;
    services_.desktop.runAlert(alert);
  }

  const Logger logger_ = Logger::app("DeviceToolbarPanel");
  QPointer<DeviceToolbarPanel> panel_;
  const DeviceWindowServices services_;
  const RecordingServices& recording_;
  const std::shared_ptr<PanelRecorder> recorder_;
  const std::shared_ptr<Span> trace_;
  // Held as long as the sequence exists and dropped by its destructor, so success and failure both
  // release it without a call of their own.
  const std::shared_ptr<void> inFlight_;
  // Empty until makeDocument() has succeeded.
  std::optional<ProjectDocument> document_;
  double duration_ = 0;
  std::string deviceModel_ = "Unknown";
};

void DeviceToolbarPanel::toggleRecord(QObject*) {
  // There are three states: no recorder is idle, a recorder alone is recording, and a recorder
  // with a live sequence is stopping. The recorder stays set while stopping, so the second check
  // can't be left out.
  if (!recorder_) {
    startRecording();
    return;
  }
  if (isStoppingRecording()) {
    // A second sequence would make a document of, and delete, the movie the first is completing.
    logger_.info("Ignoring Record while the recording is being stopped.");
    return;
  }
  stopRecording();
}

void DeviceToolbarPanel::stopRecording() {
  auto trace = Diagnostics::startTransaction("Recording Stop", "recording.stop");
  auto sequence = std::make_shared<RecordingStopSequence>(*this, recorder_, std::move(trace));
  // Stored before start(), so that isStoppingRecording() is true from the first step on. Being
  // weak, it doesn't prolong the sequence: it expires when the last continuation lets go, and that
  // makes Record available again.
  stopSequence_ = sequence;
  sequence->start();
}

void DeviceToolbarPanel::startRecording() {
  auto trace = Diagnostics::startTransaction("Recording Start", "recording.start");
  DeviceWindow* window = deviceWindow();
  const std::optional<VideoDimensions> dimensions =
      window != nullptr ? window->viewModel().videoDimensions() : std::nullopt;
  const std::optional<DeviceRimlo> frame = toolbarMenu_->currentRimlo();
  // A frame is needed as much as the size: without either the device is not fully there.
  if (window == nullptr || !dimensions || !frame) {
    logger_.error(
        "Missing deviceWindow and/or videoDimensions. deviceWindow available: %{bool,public}d videoDimensions "
        "available: %{bool,public}d",
        window != nullptr, dimensions.has_value());
    Diagnostics::captureMessage("Recording can't be started: Missing deviceWindow and/or videoDimensions.");
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.message = "Recording can't be started";
    alert.informativeText = "Device needs to be fully connected before recording can be started.";
    alert.buttons = {"Dismiss"};
    alert.parent = window;
    services_.desktop.runAlert(alert);
    finishTrace(trace, SpanStatus::failedPrecondition);
    return;
  }
  std::shared_ptr<PanelRecorder> made;
  try {
    const std::filesystem::path url = rawrecordings::makeOutputURL(services_.recording.rawRecordingsFolder);
    logger_.info("Starting recording to %s", url.string());
    // Begins timing the event that RecordingStopSequence::complete() tracks when the recording is
    // done.
    services_.metrics.enqueue(
        [](AnalyticsInstance& instance) { Metrics::timeEvent(instance, Event::recordingFinished, true); });
    made = services_.recording.makeRecorder(window->externalDevice(), url, *dimensions, *frame);
    // Turns a null result into an exception, so that it takes the same path of log, report, trace
    // and alert as a recorder that threw.
    if (!made) throw std::runtime_error("No recorder was made.");
  } catch (...) {
    const auto error = std::current_exception();
    logger_.error("Error during creation of recorder: %{public}s", errorText(error));
    ObservableError::report(error);
    finishTrace(trace, SpanStatus::internalError);
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.message = "Recording can't be started";
    alert.informativeText = errorText(error);
    alert.buttons = {"Dismiss"};
    alert.parent = window;
    services_.desktop.runAlert(alert);
    return;
  }
  // Assigned only after everything that can fail above has succeeded, so a failed start leaves the
  // panel idle and the next Record tries again.
  recorder_ = std::move(made);
  // Shows the first status at once; the updater's first copy comes only after a full interval.
  toolbarMenu_->setRecordingStatus(recorder_->status());
  startRecordingStateUpdater();
  finishTrace(trace);
}

void DeviceToolbarPanel::startRecordingStateUpdater() {
  QPointer<DeviceToolbarPanel> self(this);
  // A one-shot timer that its own callback sets again, so the status is copied once per interval
  // until clearRecording() resets the pointer.
  recordingStateUpdater_ = std::make_unique<ScopedTimer>(
      services_.clock.scheduleAfter(services_.recording.statusInterval, MainQueue::main(), [self] {
        // Stops the chain when the panel has gone or the recording was cleared while this callback
        // was already waiting in the queue.
        if (!self || !self->recordingStateUpdater_) return;
        self->copyRecordingStatus();
        self->startRecordingStateUpdater();
      }));
}

void DeviceToolbarPanel::copyRecordingStatus() {
  toolbarMenu_->setRecordingStatus(recorder_ ? std::optional(recorder_->status()) : std::nullopt);
}

void DeviceToolbarPanel::clearRecording() {
  // Drops the panel's share only; a stop sequence still running holds its own and can go on using
  // the recorder.
  recorder_.reset();
  recordingStateUpdater_.reset();
  toolbarMenu_->setRecordingStatus(std::nullopt);
}

}  // namespace rimlo

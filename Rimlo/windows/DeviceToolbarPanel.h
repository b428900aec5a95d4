#pragma once
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Rimlo/menus/ActionRouter.h"
#include "Rimlo/menus/AppMenuHolder.h"
#include "Rimlo/windows/DeviceToolbarMenu.h"
#include "Rimlo/windows/DeviceWindowServices.h"
#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "foundation/logging/Logger.h"
#include "foundation/time/Clock.h"
#include "platform/SystemVolume.h"

class QToolButton;

namespace rimlo {

class BoolSettingChanges;
class DeviceWindow;
class ElidingLabel;
class PanelRecorder;
class RecordingStopSequence;

// The panel's rules, pure. Rectangles are in desktop points, origin at the bottom left.
namespace toolbarpanel {

// Above `deviceFrame`, as wide, 52 high, 10 points over it; below it instead when the middle of that
// rectangle's top edge is outside `visibleFrame` (half-open: its top and right edges are outside).
// Without a visible frame (the panel is on no screen) the place above.
QRectF toolbarFrame(const QRectF& deviceFrame, const std::optional<QRectF>& visibleFrame);

// What the visibility rule reads.
struct VisibilityInputs {
  bool isRotating = false;
  bool toolbarEnabled = true;
  bool toolbarAutoHide = true;
  bool isInInitialFlash = false;
  bool isDeviceWindowHoveringDelayed = false;
  bool isToolbarPanelHoveringDelayed = false;
};
// Never while rotating or switched off; always without auto-hide; else while flashing or hovered.
bool isToolbarVisible(const VisibilityInputs& inputs);

// The light look only over a frame with a white front on a light desktop.
bool isLightLook(const std::optional<DeviceRimlo>& frame, bool desktopIsLight);

// Too quiet to hear the device: muted, or below 15 % in the server's own steps.
bool isTooQuiet(const platform::OutputVolume& volume, bool muted);
// The alert's name for the device of `frame`: "iPhone", "iPod touch", "iPad", "Apple TV",
// "Vision Pro", or "mirrored device" without a frame.
std::string deviceWord(const std::optional<DeviceRimlo>& frame);

}  // namespace toolbarpanel

// The auto-hiding toolbar of one device window: a frameless tool window (transient for the device
// window, which owns it) exactly as wide as the window, 52 points high, 10 points above it (below it
// when there is no room above). It draws the window's title and the menu's subtitle, close and
// minimise buttons and the menu's toolbar, and handles the toolbar's pin, mute and frame-finish
// actions. Shown while the pointer is over the device window or the panel (and 0.5 s after it
// left), for 3.0 s after the window became active, was restored or the toolbar was switched on,
// always with "toolbarAutoHide" off; never while the window turns, with "toolbarEnabled" off, while
// the window is hidden or minimised, or on a Wayland desktop without XWayland (which lets no client
// place a window; the window's context menu carries the toolbar menu there). Timings run on the
// services' clock. Main thread.
class DeviceToolbarPanel final : public QWidget, public ActionResponder, public AppMenuWindow {
  Q_OBJECT
 public:
  // The toolbar's height and its gap to the device window, in points.
  static constexpr double kToolbarHeight = 52;
  static constexpr double kToolbarGap = 10;
  // The height kept free for the toolbar above and below a device window: 124 points.
  static constexpr double kVerticalReserve = 2 * (kToolbarHeight + kToolbarGap);

  // Made by `window` while it is set up; `services` outlive it. The panel holds the window weakly.
  DeviceToolbarPanel(DeviceWindow& window, const DeviceWindowServices& services);
  ~DeviceToolbarPanel() override;

  DeviceToolbarMenu& toolbarMenu() const { return *toolbarMenu_; }
  DeviceWindow* deviceWindow() const;

  // Whether this desktop lets the panel be placed and kept on top (every platform but native Wayland).
  static bool canPlaceWindows();

  // --- What the device window tells
  // The pointer entered the device window: both of its hover flags at once.
  void deviceWindowHoverBegan();
  // The pointer left: the instant flag at once, the delayed one after the grace time.
  void deviceWindowHoverEnded();
  // Visible for the flash time from now (a second flash starts it again).
  void flashToolbar();
  void setRotating(bool rotating);
  // The pointer is over the panel or not.
  void toolbarPanelHoverChanged(bool inside);

  // --- The panel's rules on its current state
  void updateVisibility();
  bool isToolbarVisible() const;
  // The panel's frame for the device window's frame now; the zero rectangle without the window.
  QRectF toolbarFrame() const;
  // Puts the panel at toolbarFrame(), shown or hidden.
  void followDeviceWindow();
  void updateAppearance();
  bool isLightLook() const { return lightLook_; }
  // Both windows kept on top and on every desktop while pinned, or neither.
  void applyPinning();
  // The device window's frame in line with the chosen finish (or the device's own).
  void updateToolbarMenu();
  // Tells the user when the computer's own volume is too low or muted to hear the device.
  void warnIfSystemVolumeLow();
  // Applies the finish that `sender` (a menu action) carries; anything else is ignored.
  void selectFinish(QObject* sender);

  // Whether the device window's activation is the panel handing the focus back (no flash then);
  // answers once.
  bool takeFocusReturn() { return std::exchange(returnsFocus_, false); }

  bool isInInitialFlash() const { return isInInitialFlash_; }
  bool isDeviceWindowHoveringDelayed() const { return isDeviceWindowHoveringDelayed_; }
  bool isToolbarPanelHoveringDelayed() const { return isToolbarPanelHoveringDelayed_; }
  bool isRotating() const { return isRotating_; }

  // The texts the panel draws.
  QString title() const;
  QString subtitle() const;
  void setMenuWindowTitle(const QString& title) override;
  void setMenuWindowSubtitle(const QString& subtitle) override;

  // --- Recording
  // The recording in progress (or one whose stop failed after its movie was complete), else null.
  const std::shared_ptr<PanelRecorder>& recorder() const { return recorder_; }
  // Whether a stop sequence runs; Record is ignored meanwhile.
  bool isStoppingRecording() const { return !stopSequence_.expired(); }
  // Whether the status copier runs.
  bool hasRecordingStateUpdater() const { return recordingStateUpdater_ != nullptr; }

 public slots:
  // Starts a recording when none is held, else stops it: the movie completed, made a project
  // document, shown in the post-recording window whose export is under way, and only then is the raw
  // movie deleted. The stop sequence holds the recorder and this panel weakly, so a recording whose
  // window closed still completes. Returns at once.
  void toggleRecord(QObject* sender);
  void togglePin(QObject* sender);
  void toggleMute(QObject* sender);
  void toggleChangeRimlo(QObject* sender);
  void toggleMatchHardware(QObject* sender);
  void alertInstallHelper(QObject* sender);
  // The panel's buttons: they act on the device window.
  void performClose();
  void performMiniaturize();

 protected:
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  friend class RecordingStopSequence;
  void startRecording();
  // Starts the stop sequence of the recording held now.
  void stopRecording();
  void startRecordingStateUpdater();
  void copyRecordingStatus();
  // Back to idle: no recorder, no status copier, no status.
  void clearRecording();
  void pinWindow(QWidget& window, bool pinned);
  TimerHandle after(std::chrono::milliseconds delay, std::function<void(DeviceToolbarPanel&)> task);

  const Logger logger_ = Logger::app("DeviceToolbarPanel");
  const DeviceWindowServices services_;
  QPointer<DeviceWindow> deviceWindow_;
  // The chain the toolbar's actions travel: this panel's device window first, then this panel,
  // whichever window is active.
  ActionRouter router_;
  std::unique_ptr<DeviceToolbarMenu> toolbarMenu_;
  ElidingLabel* titleLabel_ = nullptr;
  ElidingLabel* subtitleLabel_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  QToolButton* minimizeButton_ = nullptr;
  BoolSettingChanges* toolbarEnabledChanges_ = nullptr;
  BoolSettingChanges* toolbarAutoHideChanges_ = nullptr;
  bool lastToolbarEnabled_ = true;
  bool lastToolbarAutoHide_ = true;
  ScopedTimer deviceWindowHoveringInstantTimer_;
  ScopedTimer toolbarPanelHoveringInstantTimer_;
  ScopedTimer initialFlashTimer_;
  bool isDeviceWindowHoveringDelayed_ = false;
  bool isToolbarPanelHoveringDelayed_ = false;
  bool isInInitialFlash_ = false;
  bool isDeviceWindowHoveringInstant_ = false;
  bool isToolbarPanelHoveringInstant_ = false;
  bool isRotating_ = false;
  bool lightLook_ = false;
  bool returnsFocus_ = false;
  std::shared_ptr<PanelRecorder> recorder_;
  // The status copier: its next turn, cancelled when replaced or cleared.
  std::unique_ptr<ScopedTimer> recordingStateUpdater_;
  // The running stop sequence, which owns itself until it ends.
  std::weak_ptr<RecordingStopSequence> stopSequence_;
};

}  // namespace rimlo

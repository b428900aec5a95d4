#pragma once
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Rimlo/menus/ActionRouter.h"
#include "Rimlo/projects/RecordingWindow.h"
#include "Rimlo/windows/DeviceWindowGeometry.h"
#include "Rimlo/windows/DeviceWindowServices.h"
#include "Rimlo/windows/DeviceWindowViewModel.h"
#include "VidlaneRimlo/capture/AudioRenderer.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Subscription.h"
#include "foundation/threading/Future.h"
#include "foundation/time/Clock.h"

class QMenu;

namespace rimlo {

class DeviceToolbarPanel;
class DeviceWindowView;
class TrackingHostingView;

// The borderless, translucent window that shows one device live inside its frame picture. It
// keeps its frame's aspect ratio (its own move and resize rules, not the window manager's), brings
// back its saved frame, zooms, turns with the device, follows the device's finish, opens
// duplicates, and hides itself one second after the device has gone unless it came back. A hidden
// window stays alive with its subscriptions and can be shown again; a window the user closes is
// deleted, which ends its sound and capture. Its commands ("Duplicate Window", the four zooms,
// "Close Window") are in its context menu and on the responder chain under the slot names below.
// Main thread only.
class DeviceWindow : public QWidget, public ActionResponder {
  Q_OBJECT
 public:
  using ResizeEdge = devicewindow::ResizeEdge;

  // Builds the window for `device` shown as `model` (hidden: the caller shows it). `services`
  // must outlive the window and its duplicates.
  DeviceWindow(ExternalDeviceRef device, DeviceModel model, int duplicateIndex, DeviceWindowServices services);
  ~DeviceWindow() override;

  const ExternalDeviceRef& externalDevice() const { return device_; }
  const DeviceModel& deviceModel() const { return model_; }
  int duplicateIndex() const { return duplicateIndex_; }
  const std::string& windowAutosaveName() const { return windowAutosaveName_; }
  // The name the frame is saved under, empty when it was refused (another window uses it).
  const std::string& frameAutosaveName() const { return frameAutosaveName_; }
  DeviceWindowViewModel& viewModel() { return viewModel_; }
  DeviceWindowView* contentView() const { return content_; }
  TrackingHostingView* hostingView() const { return hosting_; }
  const std::shared_ptr<AudioRenderer>& audioRenderer() const { return audioRenderer_; }
  // The toolbar panel floating over the window, made with it and deleted with it.
  DeviceToolbarPanel* toolbarPanel() const { return toolbarPanel_; }
  // A number of its own for log lines, like a window number.
  long windowNumber() const { return windowNumber_; }
  bool hasCloseTask() const { return hasCloseTask_; }

  // --- Frame, in desktop points with the origin at the bottom left (DeviceWindowGeometry.h)
  QRectF frame() const;
  void setFrame(const QRectF& frame);
  // The content aspect ratio (0 x 0: none).
  QSizeF contentAspectRatio() const { return aspectRatio_; }
  void setContentAspectRatio(QSizeF ratio) { aspectRatio_ = ratio; }

  // Brings back the frame saved under `name` (once, while the window is being made) or takes
  // `defaultSize`, centred, and physical size on a low screen.
  void restoreWindowFrame(const std::string& name, QSizeF defaultSize);
  // `size` clamped: 180 points or more on the shorter side, within the visible frame of the window's
  // screen (the primary one when it has none) less the toolbar's reserve.
  QSizeF fitIntoVisibleScreen(QSizeF size) const;
  // The zone under `point` (this window's coordinates, top-left origin), none for no zone.
  std::optional<ResizeEdge> resizeEdge(QPoint point) const;

  // The move and resize loop, driven by the mouse handlers (and by tests): a press at
  // `globalPoint` in `zone`, with `modifiers` of the press; each step starts from the press's frame.
  void beginDrag(ResizeEdge zone, QPoint globalPoint, Qt::KeyboardModifiers modifiers);
  void dragTo(QPoint globalPoint);
  void endDrag();

  // Picks the frame for `model` and `finish` (the model's default frame without one), hands it to
  // the content, and returns the default content size with the frame.
  std::pair<QSizeF, std::optional<DeviceRimlo>> updateDeviceRimlo(const DeviceModel& model,
                                                                  std::optional<DeviceFinish> finish);
  // The toolbar's entry to the above, logged.
  void changeDeviceRimlo(const DeviceModel& model, DeviceFinish finish);
  void handleAvailabilityChange(DeviceAvailability availability);
  // Turns the window about its centre: at once without a duration, else square for the duration.
  void animateRotation(DeviceOrientation orientation, std::optional<double> durationSeconds);
  // Whether a timed turn is running (the toolbar panel stays hidden) and the shadow's state.
  bool isRotating() const { return isRotating_; }
  bool hasShadow() const { return hasShadow_; }

  // The frame picture's size (else the model's pixels), turned to the window's orientation.
  QSizeF zoomBaseSize() const;
  // The duplicate's spring along its half circle (null when this window is no duplicate, or after).
  QVariantAnimation* duplicateAnimation() const { return duplicateAnimation_; }
  // Makes and places a duplicate of this window and returns it.
  DeviceWindow* openDuplicateWindow();
  // The context menu (owned by the caller), headed by the toolbar's menu where no toolbar panel can
  // be shown, or when asked.
  QMenu* makeContextMenu(QWidget* parent);
  QMenu* makeContextMenu(QWidget* parent, bool withToolbarMenu);

  QObject* nextResponder() const override;

  // Opens the post-recording window for `document` (RecordingWindow::open) and slides it out from
  // under this window to its right; the previous one is deleted (its export, if still running,
  // carries on to its end). When its view completes, it slides back under this window and is
  // hidden. On a desktop that lets no client place windows the compositor places it and nothing
  // slides. Completes once it is shown; fails with the opening's error, and then nothing changes.
  Future<void> presentRecordingWindow(const ProjectDocument& document);
  RecordingWindow* recordingWindow() const { return recordingWindow_; }

 public slots:
  // The window's commands, also reached through the responder chain by these names.
  void duplicate();
  void zoomPhysicalSize();
  void zoomPointAccurate();
  void zoomPixelAccurate();
  void zoomFitScreen();
  // "Close Window": the standard close (the window is deleted).
  void performClose(QObject* sender);

 signals:
  // A duplicate was opened from this window (its opener takes care of it).
  void duplicateOpened(rimlo::DeviceWindow* window);
  // The window has painted and flushed its backing store to the screen.
  void flushed();

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Drag {
    ResizeEdge zone;
    QPoint start;
    QRectF startFrame;
    bool aboutCentre;
  };

  void closeTaskResumed();
  void clearCloseTask();
  bool setFrameAutosaveName(const std::string& name);
  std::optional<QRectF> savedFrame(const std::string& name) const;
  void scheduleFrameSave();
  void saveFrame();
  void setCentredSize(QSizeF size);
  // Runs `task` on the main queue after `delay` on the services' clock, while this window lives.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

  const Logger logger_ = Logger::app("DeviceWindow");
  const DeviceWindowServices services_;
  const long windowNumber_;
  DeviceWindowViewModel viewModel_;
  ExternalDeviceRef device_;
  DeviceModel model_;
  int duplicateIndex_ = 1;
  std::string windowAutosaveName_;
  std::string frameAutosaveName_;
  DeviceToolbarPanel* toolbarPanel_ = nullptr;  // owned; deleted first when the window goes
  std::shared_ptr<AudioRenderer> audioRenderer_;
  bool hasCloseTask_ = false;  // at most one close task at a time; none is ever cancelled
  Subscription finishSubscription_;
  Subscription availabilitySubscription_;
  TrackingHostingView* hosting_ = nullptr;
  DeviceWindowView* content_ = nullptr;
  QSizeF aspectRatio_{0, 0};
  bool isRotating_ = false;
  bool hasShadow_ = true;
  bool isRestoring_ = false;
  bool frameSavePending_ = false;
  std::optional<Drag> drag_;
  QPointer<QVariantAnimation> duplicateAnimation_;
  // Owned as a child; hidden, not deleted, when done; deleted when the next one shows.
  QPointer<RecordingWindow> recordingWindow_;
};

}  // namespace rimlo

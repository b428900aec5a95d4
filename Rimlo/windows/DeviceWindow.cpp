/*
 * Shows one external device in a frameless top-level window, with a toolbar panel beside it, and
 * lets the user drag, resize, rotate, zoom and duplicate it. Device publishers drive the frame
 * picture and the delayed hiding, while the content view's orientation signal drives rotation.
 * Pointer and zoom code works in bottom-left coordinates and ends in setFrame(), which converts to
 * Qt's and schedules a save. Drags, fitting and rotation share aspectRatio_, which stays empty
 * until the first frame has been restored. Delayed work goes through after(), so it is dropped
 * once the window is gone.
 */
#include "Rimlo/windows/DeviceWindow.h"

#include <QPropertyAnimation>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>
#include <cmath>
#include <sstream>

#include "Rimlo/interface/ScreenInfo.h"
#include "Rimlo/interface/TrackingHostingView.h"
#include "Rimlo/menus/MenuConversion.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/projects/RecordingWindow.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/windows/DeviceToolbarPanel.h"
#include "Rimlo/windows/DeviceWindowView.h"
#include "Rimlo/windows/RecordingControl.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/errors/LocalizedError.h"
#include "foundation/signals/ObserveOnMain.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {

using namespace devicewindow;

namespace {

// Gives the first window number 1. The number serves here to tell windows apart in the log, since
// two windows can show the same device.
long nextWindowNumber() {
  static long last = 0;  // main thread only
  return ++last;
}

// Log format only; savedFrame() could not read it back, because the stored form is four plain
// numbers separated by spaces.
std::string frameText(const QRectF& frame) {
  std::ostringstream text;
  text << "{{" << frame.x() << ", " << frame.y() << "}, {" << frame.width() << ", " << frame.height() << "}}";
  return text.str();
}

std::string frameKey(const std::string& name) {
  return "WindowFrame " + name;
}

// The cast succeeds for an exception that also derives from LocalizedError and gives its fuller
// description; other exceptions fall back to what().
std::string errorText(const std::exception& error) {
  if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) return localized->debugDescription();
  return error.what();
}

}  // namespace

// The order matters. The subscriptions may call their handlers with the current value before the
// constructor is done, so what those use (services_, viewModel_, model_) is set first. The frame
// is restored next, the ratio is taken from it, and the toolbar panel comes last because it is
// handed this window and reads it.
DeviceWindow::DeviceWindow(ExternalDeviceRef device, DeviceModel model, int duplicateIndex,
                           DeviceWindowServices services)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      services_(services),
      windowNumber_(nextWindowNumber()),
      device_(std::move(device)),
      model_(std::move(model)),
      duplicateIndex_(duplicateIndex) {
  logger_.log("Creating window for external device: %{public}s, duplicateIndex:%{public}ld", device_->id(),
              static_cast<long>(duplicateIndex_));
  viewModel_.setDiagnosticsTransaction(Diagnostics::startTransaction("Mirror started", "mirror.start"));
  // The index keeps duplicates of one device apart: for id "A" and index 2 the name is
  // "DeviceWindow A 2", stored under "WindowFrame DeviceWindow A 2".
  windowAutosaveName_ = "DeviceWindow " + device_->id() + " " + std::to_string(duplicateIndex_);

  // The device keeps its renderer only weakly: this keeps the sound playing while the window lives.
  try {
    audioRenderer_ = device_->audioRenderer();
  } catch (const std::exception& error) {
    logger_.error("Failed to initialize audio renderer: %{public}s", errorText(error));
  } catch (...) {
    logger_.error("Failed to initialize audio renderer: %{public}s", std::string("unknown error"));
  }

  // During construction aspectRatio_ is still empty, so a replayed finish sets the frame picture
  // but leaves the ratio alone. Later finishes also update the ratio.
  finishSubscription_ = observeOnMain(
      device_->finishPublisher(), this,
      [this](const std::optional<DeviceFinish>& finish) { updateDeviceRimlo(model_, finish); }, Replay::currentValue);
  // A device that is unavailable already gets its close task while the window is made.
  availabilitySubscription_ = observeOnMain(
      device_->availabilityPublisher(), this,
      [this](const DeviceAvailability& availability) { handleAvailabilityChange(availability); }, Replay::currentValue);

  setAttribute(Qt::WA_TranslucentBackground);
  // Closing destroys the window, while hide(), as used when the device goes away, leaves the
  // object alive.
  setAttribute(Qt::WA_DeleteOnClose);
  // Index 1 shows the bare device name; index 2 shows it followed by " (2)".
  setWindowTitle(QString::fromStdString(device_->localizedName() +
                                        (duplicateIndex_ == 1 ? "" : " (" + std::to_string(duplicateIndex_) + ")")));

  content_ = new DeviceWindowView(device_, model_, viewModel_, services_);
  hosting_ = new TrackingHostingView(content_, this);
  // Nothing to tell until the toolbar panel exists, at the end of the set-up.
  hosting_->onEntered = [] {};
  hosting_->onExited = [] {};
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(hosting_);
  connect(content_, &DeviceWindowView::deviceOrientationChanged, this, &DeviceWindow::animateRotation);

  setMinimumSize(static_cast<int>(kMinimumSide), static_cast<int>(kMinimumSide));
  // Without tracking, Qt reports moves only while a button is down, and the resize cursors would
  // not appear on hover.
  setMouseTracking(true);

  // Only the size is needed here; the picture itself goes into viewModel_ inside the call.
  const QSizeF defaultSize = updateDeviceRimlo(model_, device_->finish()).first;
  restoreWindowFrame(windowAutosaveName_, defaultSize);
  if (SettingsKeys().onConnectMuteDevices.read(services_.settings)) viewModel_.setMuted(true);
  // Taken after restoring, so a window restored in landscape starts with a landscape ratio. From
  // here on updateDeviceRimlo() keeps the ratio up to date, because it is no longer empty.
  aspectRatio_ = frame().size();

  // Two models are reported: the one this window was made with and the one the device names
  // itself, which can be absent and is then sent as "Unknown".
  const auto deviceModel = device_->model();
  services_.metrics.track(Event::mirrorStarted, {{Event::Property::externalDeviceModel, model_.id},
                                                 {Event::Property::externalDeviceModelAMD,
                                                  deviceModel ? deviceModel->id : std::string("Unknown")}});

  toolbarPanel_ = new DeviceToolbarPanel(*this, services_);
  toolbarPanel_->updateToolbarMenu();
  // The null checks matter during destruction, when toolbarPanel_ is cleared before the hosting
  // view goes.
  hosting_->onEntered = [this] {
    if (toolbarPanel_ != nullptr) toolbarPanel_->deviceWindowHoverBegan();
  };
  hosting_->onExited = [this] {
    if (toolbarPanel_ != nullptr) toolbarPanel_->deviceWindowHoverEnded();
  };
}

// The exchange clears toolbarPanel_ before the panel is deleted, so handlers that run meanwhile
// find null instead of a half-destroyed panel.
DeviceWindow::~DeviceWindow() {
  // The panel goes first, while everything it reads of this window is still here.
  delete std::exchange(toolbarPanel_, nullptr);
  // The delayed save would be dropped together with the window, so a pending frame is written now.
  if (frameSavePending_) saveFrame();
  logger_.info("Deinitializing DeviceWindow for external device: %{public}s, duplicateIndex:%{public}ld", device_->id(),
               static_cast<long>(duplicateIndex_));
}

QObject* DeviceWindow::nextResponder() const {
  // The toolbar's pin, mute and record actions are the panel's.
  return toolbarPanel_;
}

// Runs the task on the main queue after the delay, unless the window has been destroyed by then.
// Tasks may therefore capture `this` without a guard of their own, but any other object they use
// needs one.
void DeviceWindow::after(std::chrono::milliseconds delay, std::function<void()> task) {
  services_.clock.scheduleAfter(delay, MainQueue::main(), [guard = QPointer<DeviceWindow>(this), task] {
    if (guard) task();
  });
}

// --- Frame

QRectF DeviceWindow::frame() const {
  // Read from the live geometry and converted to bottom-left coordinates, so there is no second
  // copy of the frame to keep in step.
  return fromQt(QRectF(geometry()));
}

// Takes bottom-left coordinates. Rounding to whole units means frame() may differ slightly from
// what was passed in, so repeated changes should start from a kept original and not from the last
// result.
void DeviceWindow::setFrame(const QRectF& frame) {
  const QRectF qt = toQt(frame);
  setGeometry(QRect(qRound(qt.x()), qRound(qt.y()), qRound(qt.width()), qRound(qt.height())));
  // A hidden window gets its move and resize events only when it is shown.
  scheduleFrameSave();
}

// Shared by the physical, point and pixel zooms. zoomFitScreen() works out a full frame of its own
// and calls setFrame() directly.
void DeviceWindow::setCentredSize(QSizeF size) {
  setFrame(centredOn(frame(), size));
}

// On false the window keeps its previous name. If that is empty, as on first use, its frame is
// never saved, since both save functions stop at an empty name.
bool DeviceWindow::setFrameAutosaveName(const std::string& name) {
  // One name, one window: a second live window under the same name would overwrite the first's.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const auto* other = qobject_cast<DeviceWindow*>(widget);
    if (other != nullptr && other != this && other->frameAutosaveName_ == name) return false;
  }
  frameAutosaveName_ = name;
  return true;
}

// Reads what saveFrame() writes: x, y, width and height in Qt's top-left coordinates, so the
// result must not go through setFrame() unconverted. "100 200 390 844" gives that rectangle; a
// missing number, a zero side or a side above 100,000 gives nothing, and the caller then falls
// back to the default size.
std::optional<QRectF> DeviceWindow::savedFrame(const std::string& name) const {
  const auto text = services_.settings.string(frameKey(name));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  double x = 0, y = 0, w = 0, h = 0;
  if (!(in >> x >> y >> w >> h) || !std::isfinite(x) || !std::isfinite(y) || w <= 0 || h <= 0 || w > 1e5 || h > 1e5) {
    return std::nullopt;
  }
  return QRectF(x, y, w, h);
}

// Gathers a burst of changes into one write. The first change starts the delay and later ones
// return at once; since saveFrame() reads the geometry when it runs, it stores the latest place,
// not the one that started the delay. Changes made while restoring are not saved.
void DeviceWindow::scheduleFrameSave() {
  if (isRestoring_ || frameAutosaveName_.empty() || frameSavePending_) return;
  frameSavePending_ = true;
  after(services_.timings.frameSaveDelay, [this] {
    // hideEvent() may have written the frame already, in which case the flag is down and there is
    // nothing left to do.
    if (frameSavePending_) saveFrame();
  });
}

// Clearing the flag first lets the next move or resize schedule a new save. The values are Qt's
// own geometry, without conversion.
void DeviceWindow::saveFrame() {
  frameSavePending_ = false;
  if (frameAutosaveName_.empty()) return;
  const QRect qt = geometry();
  services_.settings.set(frameKey(frameAutosaveName_),
                         PropertyValue(std::to_string(qt.x()) + " " + std::to_string(qt.y()) + " " +
                                       std::to_string(qt.width()) + " " + std::to_string(qt.height())));
}

// Moves made by the window manager arrive only here and not through setFrame(), so the save has to
// be scheduled here as well. When both happen, the pending flag absorbs the second request.
void DeviceWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  scheduleFrameSave();
  // The panel stays with the window, shown or hidden.
  if (toolbarPanel_ != nullptr) toolbarPanel_->followDeviceWindow();
}

void DeviceWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scheduleFrameSave();
  if (toolbarPanel_ != nullptr) toolbarPanel_->followDeviceWindow();
}

void DeviceWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (toolbarPanel_ == nullptr) return;
  // A pinned window's native window exists now: it joins every desktop.
  if (toolbarPanel_->toolbarMenu().isPinned()) toolbarPanel_->applyPinning();
  toolbarPanel_->updateVisibility();
}

void DeviceWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Written at once and not left to the delay, so the place is kept even if the hidden window goes
  // away soon after.
  if (frameSavePending_) saveFrame();
  if (toolbarPanel_ != nullptr) toolbarPanel_->updateVisibility();
}

void DeviceWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (toolbarPanel_ == nullptr) return;
  // Qt sends this event for both gaining and losing activation; the second test lets only the gain
  // through.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    // The focus coming back from the panel is no new activation.
    if (!toolbarPanel_->takeFocusReturn()) toolbarPanel_->flashToolbar();
  } else if (event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Restored from the task bar: the toolbar shows for a moment.
    if ((change->oldState() & Qt::WindowMinimized) && !isMinimized()) {
      toolbarPanel_->flashToolbar();
    } else {
      toolbarPanel_->updateVisibility();
    }
  }
}

bool DeviceWindow::event(QEvent* event) {
  // Qt paints the dirty widgets and flushes the backing store while it handles this event.
  const bool update = event->type() == QEvent::UpdateRequest;
  const bool handled = QWidget::event(event);
  // Emitted after the base class has returned, so receivers run when the painting is done and not
  // before it.
  if (update) emit flushed();
  return handled;
}

// Tries the saved frame first and otherwise centres the default size on the screen. isRestoring_
// is up throughout, so the setFrame() calls made here, also those through the zoom, do not
// schedule a save of a frame nobody chose.
void DeviceWindow::restoreWindowFrame(const std::string& name, QSizeF defaultSize) {
  logger_.info("Begin restoreWindowFrame for: %{public}s", name);
  isRestoring_ = true;
  if (!setFrameAutosaveName(name)) logger_.log("Cannot set frame AutosaveName to: %{public}s", name);
  if (auto saved = savedFrame(name)) {
    // A frame saved on a screen that is gone comes back on the nearest one.
    std::vector<QRectF> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.emplace_back(screen->availableGeometry());
    // The saved rectangle and the screens are both in Qt's coordinates, so this step uses
    // setGeometry(). The correction below reads the result back through frame() and works in
    // bottom-left coordinates.
    setGeometry(placedOnNearestScreen(*saved, screens).toRect());
    logger_.log("Restored window: %{public}s at frame:%{public}s", name, frameText(frame()));
    setFrame(restoredFrame(frame(), defaultSize));
    logger_.log("Corrected window: %{public}s to frame:%{public}s", name, frameText(frame()));
  } else {
    logger_.log("No existing frame for window: %{public}s", name);
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    QRect placed(QPoint(0, 0), defaultSize.toSize());
    if (screen != nullptr) placed.moveCenter(screen->availableGeometry().center());
    setGeometry(placed);
    // On a low screen the physical size replaces the default. If the screen reports no physical
    // size, the zoom changes nothing and the centred default stays.
    if (screen != nullptr && screen->availableGeometry().height() < kDefaultSizeThreshold) {
      // The ratio is not set yet while the window is made; the zoom keeps the default's.
      if (aspectRatio_.isEmpty()) aspectRatio_ = defaultSize;
      zoomPhysicalSize();
    }
  }
  isRestoring_ = false;
  logger_.log("After restoreWindowFrame");
}

// The ratio falls back to the current frame while none is set. Without any screen the visible size
// is left empty and passed on as such. The qualified call is needed because this method hides the
// free function of the same name.
QSizeF DeviceWindow::fitIntoVisibleScreen(QSizeF size) const {
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  std::optional<QSizeF> visible;
  if (screen != nullptr) visible = QSizeF(screen->availableGeometry().size());
  QSizeF aspect = aspectRatio_.isEmpty() ? frame().size() : aspectRatio_;
  return devicewindow::fitIntoVisibleScreen(size, aspect, visible);
}

// --- Pointer

std::optional<DeviceWindow::ResizeEdge> DeviceWindow::resizeEdge(QPoint point) const {
  // The family is known only when there is a frame picture; without one cornerSize() gets an empty
  // family. The y flip works on the window's height: in a window 800 high, a point 10 below the
  // top edge becomes 790.
  std::optional<DeviceModel::Family> family;
  if (const auto& rimlo = viewModel_.deviceRimlo()) family = rimlo->model().family();
  const QSizeF size(this->size());
  // Our zones count from the bottom left.
  const QPointF fromBottomLeft(point.x(), size.height() - point.y());
  return devicewindow::resizeEdge(fromBottomLeft, size, cornerSize(family, size));
}

// A drag in progress goes first and returns, so the cursor keeps the shape it had when the drag
// began. Otherwise the zone under the pointer picks the shape, with the arrow for the interior and
// for no zone.
void DeviceWindow::mouseMoveEvent(QMouseEvent* event) {
  if (drag_ && (event->buttons() & Qt::LeftButton)) {
    dragTo(event->globalPosition().toPoint());
    return;
  }
  const auto zone = resizeEdge(event->position().toPoint());
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (zone == ResizeEdge::top || zone == ResizeEdge::bottom) shape = Qt::SizeVerCursor;
  if (zone == ResizeEdge::topRight || zone == ResizeEdge::bottomLeft) shape = Qt::SizeBDiagCursor;
  if (zone == ResizeEdge::right || zone == ResizeEdge::left) shape = Qt::SizeHorCursor;
  if (zone == ResizeEdge::bottomRight || zone == ResizeEdge::topLeft) shape = Qt::SizeFDiagCursor;
  setCursor(shape);
}

void DeviceWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const auto zone = resizeEdge(event->position().toPoint());
  if (!zone) return;
  // The window manager moves the window where it can (X11 and Wayland); our own loop where not.
  if (*zone == ResizeEdge::interior && windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
  beginDrag(*zone, event->globalPosition().toPoint(), event->modifiers());
}

void DeviceWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && drag_) endDrag();
  QWidget::mouseReleaseEvent(event);
}

// Keeps the starting point, frame and modifier choice for the whole drag. Pressing or releasing
// Shift or Alt midway has no effect.
void DeviceWindow::beginDrag(ResizeEdge zone, QPoint globalPoint, Qt::KeyboardModifiers modifiers) {
  // Alt-drag is the window manager's move on openbox and Xfce, so Shift grows about the centre too.
  const bool aboutCentre = (modifiers & (Qt::AltModifier | Qt::ShiftModifier)) != 0;
  drag_ = Drag{zone, globalPoint, frame(), aboutCentre};
}

// Measures from the start of the drag, not from the last event, so rounding does not add up. With
// a press at (500, 300) and the pointer now at (520, 280), delta is (20, 20): right and up. An
// interior drag moves the starting frame by just that.
void DeviceWindow::dragTo(QPoint globalPoint) {
  if (!drag_) return;
  // Our y grows upwards, the pointer's downwards.
  QPointF delta(globalPoint.x() - drag_->start.x(), drag_->start.y() - globalPoint.y());
  const QRectF& start = drag_->startFrame;
  if (drag_->zone == ResizeEdge::interior) {
    setFrame(start.translated(delta));
    return;
  }
  // Growing about the centre moves each side by half the growth, so the delta is doubled to keep
  // the dragged edge with the pointer: 20 becomes 40, 20 for each side.
  if (drag_->aboutCentre) delta *= 2;
  const QSizeF aspect = aspectRatio_.isEmpty() ? start.size() : aspectRatio_;
  // The size is limited to the screen before the origin is worked out. The other way round, a size
  // cut down by the limit would leave the anchored side in the wrong place.
  const QSizeF size = fitIntoVisibleScreen(resizedSize(drag_->zone, delta, aspect, start));
  setFrame(QRectF(resizedOrigin(drag_->zone, size, start, drag_->aboutCentre), size));
}

void DeviceWindow::endDrag() {
  drag_.reset();
}

void DeviceWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu(this);
  // popup() returns at once and the menu is a child of this window, so without this attribute
  // menus would pile up until the window goes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

QMenu* DeviceWindow::makeContextMenu(QWidget* parent) {
  return makeContextMenu(parent, !DeviceToolbarPanel::canPlaceWindows());
}

QMenu* DeviceWindow::makeContextMenu(QWidget* parent, bool withToolbarMenu) {
  auto* menu = new QMenu(parent);
  // Where no panel can be shown (native Wayland) the toolbar's menu heads this one: its only way there.
  if (withToolbarMenu && toolbarPanel_ != nullptr) {
    QMenu& toolbar = toolbarPanel_->toolbarMenu().nsMenu();
    validateMenuItems(toolbar);
    // The actions are shared, not copied: addAction() does not take ownership, so they outlive
    // this menu and stay in the toolbar's.
    for (QAction* action : toolbar.actions()) menu->addAction(action);
    menu->addSeparator();
  }
  menu->addAction(tr("Duplicate Window"), this, &DeviceWindow::duplicate);
  menu->addSeparator();
  menu->addAction(tr("Physical Size"), this, &DeviceWindow::zoomPhysicalSize);
  menu->addAction(tr("Point Accurate"), this, &DeviceWindow::zoomPointAccurate);
  // The enabled state is fixed when the menu is made; zoomPixelAccurate() checks the dimensions
  // again when it runs.
  menu->addAction(tr("Pixel Accurate"), this, &DeviceWindow::zoomPixelAccurate)
      ->setEnabled(viewModel_.videoDimensions().has_value());
  menu->addAction(tr("Fit Screen"), this, &DeviceWindow::zoomFitScreen);
  menu->addSeparator();
  menu->addAction(tr("Close Window"), this, &QWidget::close);
  if (services_.applicationMenus) services_.applicationMenus(*menu);
  return menu;
}

// --- Availability

void DeviceWindow::handleAvailabilityChange(DeviceAvailability availability) {
  // Waits before reacting, so a short dropout does not hide the window. Repeated reports of
  // unavailability share one task, and a return to available does not cancel it:
  // closeTaskResumed() looks at the device's state at that moment and decides.
  const std::string& id = device_->id();
  logger_.info("Handling availability change for window %{public}ld showing device %{public}s", windowNumber_, id);
  if (availability == DeviceAvailability::available) {
    logger_.log("Availability for device %{public}s in window %{public}ld changed to available, nothing to do.", id,
                windowNumber_);
    return;
  }
  if (hasCloseTask_) {
    logger_.log("Device %{public}s became unavailable in window %{public}ld, close task is already scheduled.", id,
                windowNumber_);
    return;
  }
  logger_.log("Device %{public}s became unavailable in window %{public}ld, scheduling close task.", id, windowNumber_);
  hasCloseTask_ = true;
  logger_.info("Close task for window %{public}ld will sleep 1 second.", windowNumber_);
  after(services_.timings.closeDelay, [this] { closeTaskResumed(); });
}

// Only the state at the end of the delay counts. Clearing the task comes last on both paths, so
// the next loss of the device can schedule a new one.
void DeviceWindow::closeTaskResumed() {
  const std::string& id = device_->id();
  logger_.info("Close task for window %{public}ld resumed.", windowNumber_);
  if (device_->availability() == DeviceAvailability::available) {
    logger_.log("Device %{public}s became available again in window %{public}ld, nothing to do.", id, windowNumber_);
  } else {
    logger_.log("Device %{public}s still unavailable in window %{public}ld, ordering ourself out.", id, windowNumber_);
    hide();
  }
  clearCloseTask();
}

void DeviceWindow::clearCloseTask() {
  logger_.info("Clearing close task for window %{public}ld showing device %{public}s.", windowNumber_, device_->id());
  hasCloseTask_ = false;
  logger_.log("Cleared close task for window %{public}ld showing device %{public}s.", windowNumber_, device_->id());
}

// --- Frame picture

std::pair<QSizeF, std::optional<DeviceRimlo>> DeviceWindow::updateDeviceRimlo(const DeviceModel& model,
                                                                              std::optional<DeviceFinish> finish) {
  // Picks the picture for the finish if there is one and otherwise the model's default. Both can
  // be missing; the size is then worked out from the screen's pixel size and scale alone.
  std::optional<DeviceRimlo> rimlo;
  if (finish) rimlo = DeviceRimlo::makePreferring(model, *finish);
  if (!rimlo) rimlo = DeviceRimlo::defaultRimlo(model);
  std::optional<QSizeF> imageSize;
  if (rimlo) {
    if (auto image = rimlo->image()) imageSize = image->deviceIndependentSize();
  }
  const auto previous = device_->model();
  logger_.log("updateDeviceRimlo from previous model:%{public}s, to new model:%{public}s and finish:%{public}s.",
              previous ? previous->id : std::string("-"), model.id,
              finish ? std::string(rawValue(*finish)) : std::string("-"));
  // The window itself is not resized here. The size is returned for the caller, while the running
  // window only gets the new picture and ratio. With a size of 400 by 800 and a window of 900 by
  // 500, the ratio becomes 800 by 400, but the returned size stays 400 by 800.
  const QSizeF size = defaultContentSize(imageSize, model.screenPixelSize(), model.screenScale());
  viewModel_.setDeviceRimlo(rimlo);
  if (!aspectRatio_.isEmpty()) {
    // A landscape window stays landscape with its new frame.
    aspectRatio_ = frame().width() > frame().height() ? size.transposed() : size;
  }
  return {size, rimlo};
}

void DeviceWindow::changeDeviceRimlo(const DeviceModel& model, DeviceFinish finish) {
  logger_.log("Changing rimlo to model:%{public}s, finish:%{public}s for external device: %{public}s", model.id,
              std::string(marketingName(finish, model)), device_->id());
  updateDeviceRimlo(model, finish);
}

// --- Rotation

void DeviceWindow::animateRotation(DeviceOrientation orientation, std::optional<double> durationSeconds) {
  // The target is worked out before the frame changes, because the square set below no longer
  // tells portrait from landscape. Without a duration the window jumps straight to it.
  const QRectF target = rotatedFrame(frame(), orientation);
  if (!durationSeconds) {
    aspectRatio_ = target.size();
    setFrame(target);
    return;
  }
  isRotating_ = true;
  hasShadow_ = false;
  if (toolbarPanel_ != nullptr) toolbarPanel_->setRotating(true);
  setFrame(rotationSquare(target));
  // Seconds become whole milliseconds: 0.35 gives 350.
  const auto duration = std::chrono::milliseconds(std::llround(*durationSeconds * 1000));
  // The ratio changes together with the frame, so a resize that follows keeps the new orientation.
  // The settling delay starts only now, and until it ends the shadow stays off and the toolbar
  // stays in its rotating state.
  after(duration, [this, target] {
    aspectRatio_ = target.size();
    setFrame(target);
    after(services_.timings.rotationSettle, [this] {
      isRotating_ = false;
      hasShadow_ = true;
      if (toolbarPanel_ != nullptr) toolbarPanel_->setRotating(false);
    });
  });
}

// --- Zoom

QSizeF DeviceWindow::zoomBaseSize() const {
  // The picture's size, when there is one, replaces the bare screen's, so the zooms measure the
  // device with its frame. The current frame size is passed along too.
  QSizeF raw(model_.screenPixelSize().width, model_.screenPixelSize().height);
  if (const auto& rimlo = viewModel_.deviceRimlo()) {
    if (auto image = rimlo->image()) raw = image->deviceIndependentSize();
  }
  return devicewindow::zoomBaseSize(raw, frame().size());
}

void DeviceWindow::zoomPhysicalSize() {
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // A model outside the catalogue has no real density (1 pixel per inch would give a window about
  // 140,000 points wide): one device point per screen point is the nearest to its real size.
  if (!(model_.pixelsPerInch() > 1.0)) {
    logger_.log("No pixel density for model %{public}s, zooming point accurate instead", model_.id);
    zoomPointAccurate();
    return;
  }
  const auto info = ScreenInfo::of(screen);
  std::optional<QSizeF> size;
  if (info) {
    // The screen's width is passed both in points and in millimetres, which gives its scale: 1920
    // points over 480 mm is 4 points per millimetre. The result can still be empty, and the window
    // then keeps its size.
    size = physicalSize(zoomBaseSize(), model_.pixelsPerInch(), info->geometry.width(), info->physicalSizeMm.width());
  }
  if (!size) {
    logger_.log("Screen %{public}s reports no physical size, not zooming to physical size",
                screen->name().toStdString());
    return;
  }
  setCentredSize(*size);
}

void DeviceWindow::zoomPointAccurate() {
  setCentredSize(pointAccurateSize(zoomBaseSize(), model_.screenScale()));
}

void DeviceWindow::zoomPixelAccurate() {
  const auto& dimensions = viewModel_.videoDimensions();
  if (!dimensions) return;
  // Orientation comes from the window, not the video; a square window counts as upright.
  const QSizeF current = frame().size();
  setCentredSize(pixelAccurateSize(zoomBaseSize(), dimensions->width, model_.screenPixelSize(),
                                   current.height() >= current.width()));
}

void DeviceWindow::performClose(QObject* /*sender*/) {
  close();
}

void DeviceWindow::zoomFitScreen() {
  // A window without a screen of its own is fitted to the primary one.
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QSizeF aspect = aspectRatio_.isEmpty() ? frame().size() : aspectRatio_;
  // The available area is converted first, since setFrame() expects bottom-left coordinates.
  setFrame(fitScreenFrame(zoomBaseSize(), aspect, fromQt(QRectF(screen->availableGeometry()))));
}

// --- Duplicates

void DeviceWindow::duplicate() {
  // The duplicate is made inside the callback, so openWindow() is in charge of when it is created.
  services_.activationPolicy.openWindow([this] { return openDuplicateWindow(); });
}

// Collects the indexes of the existing windows for this device, this one and hidden ones included,
// so the new window's index is chosen with all of them in view.
DeviceWindow* DeviceWindow::openDuplicateWindow() {
  std::vector<int> indexes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const auto* other = qobject_cast<DeviceWindow*>(widget);
    if (other != nullptr && other->device_->id() == device_->id()) indexes.push_back(other->duplicateIndex_);
  }
  auto* window = new DeviceWindow(device_, model_, nextDuplicateIndex(indexes), services_);
  // Listeners hear of the window while it is still hidden and before it gets its final place.
  emit duplicateOpened(window);
  const QRectF start = frame();
  // The constructor has already restored a frame saved under the new window's own name. Frame and
  // ratio are both replaced here, so the duplicate starts exactly over this window and keeps its
  // shape.
  window->setFrame(start);
  window->aspectRatio_ = aspectRatio_;
  window->show();

  // The animation is a child of the new window, which is also the connection's context, so closing
  // the duplicate early ends both.
  auto* spring = new QVariantAnimation(window);
  spring->setStartValue(0.0);
  spring->setEndValue(1.0);
  spring->setDuration(kDuplicateAnimationMs);
  connect(spring, &QVariantAnimation::valueChanged, window, [window, start](const QVariant& progress) {
    // Only the position changes, from a copy of the starting frame, so this window may move or
    // close meanwhile. In our upward coordinates QRectF's topLeft(), the point (x, y), is the
    // bottom left corner.
    window->setFrame(QRectF(duplicateArcPoint(start.topLeft(), progress.toDouble()), start.size()));
  });
  window->duplicateAnimation_ = spring;
  spring->start(QAbstractAnimation::DeleteWhenStopped);
  return window;
}

// --- The post-recording window

namespace {

// Slides `window` to `frame` (bottom-left points) over `duration`, or puts it there at once.
void slide(QWidget& window, const QRectF& frame, std::chrono::milliseconds duration, bool animated) {
  const QRectF qt = devicewindow::toQt(frame);
  const QRect target(qRound(qt.x()), qRound(qt.y()), qRound(qt.width()), qRound(qt.height()));
  // Covers platforms where windows cannot be placed by us as well as a zero duration, such as the
  // empty one passed for the first placement.
  if (!animated || duration.count() <= 0) {
    window.setGeometry(target);
    return;
  }
  auto* animation = new QPropertyAnimation(&window, "geometry", &window);
  animation->setDuration(static_cast<int>(duration.count()));
  // Starts from wherever the window is now, so a caller that wants a certain starting place has to
  // put it there first.
  animation->setStartValue(window.geometry());
  animation->setEndValue(target);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

Future<void> DeviceWindow::presentRecordingWindow(const ProjectDocument& document) {
  // Both callbacks can run after this window has gone, so they hold a guarded pointer and test it
  // before use.
  QPointer<DeviceWindow> self(this);
  auto onComplete = [self](RecordingWindow* window) {
    if (!self || window == nullptr) return;
    const QRectF back =
        recordingwindow::hiddenFrame(self->frame(), devicewindow::fromQt(QRectF(window->geometry())).size());
    const auto duration = self->services_.recording.slideDuration;
    const bool canPlace = DeviceToolbarPanel::canPlaceWindows();
    slide(*window, back, duration, canPlace);
    QPointer<RecordingWindow> weak(window);
    // Hiding waits for the slide to end, or happens on the next turn of the queue when there is
    // none. after() guards only the device window, so the recording window needs its own weak
    // pointer.
    self->after(canPlace ? duration : std::chrono::milliseconds(0), [weak] {
      if (weak) weak->hide();
    });
  };
  return RecordingWindow::open(document, onComplete, services_.recording.window, this)
      .then(MainQueue::main(), [self](const Future<RecordingWindow*>& opened) {
        RecordingWindow* window = opened.get();
        // Stops before any member is touched when the device window went away while the recording
        // was being opened.
        if (!self) throw CancelledError();
        // The earlier window goes: it holds its recording's document and so a working copy of the
        // movie in the cache folder. Its export, if still running, carries on without it.
        if (self->recordingWindow_ && self->recordingWindow_ != window) {
          self->recordingWindow_->hide();
          self->recordingWindow_->deleteLater();
        }
        self->recordingWindow_ = window;
        const QSizeF size = devicewindow::fromQt(QRectF(QPointF(0, 0), QSizeF(window->size()))).size();
        const bool canPlace = DeviceToolbarPanel::canPlaceWindows();
        // Placed before it is shown, so it does not flash up elsewhere first, and so the slide
        // below starts from the hidden place.
        if (canPlace) slide(*window, recordingwindow::hiddenFrame(self->frame(), size), {}, false);
        window->show();
        if (canPlace)
          slide(*window, recordingwindow::shownFrame(self->frame(), size), self->services_.recording.slideDuration,
                true);
        window->raise();
        window->activateWindow();
      });
}
}  // namespace rimlo

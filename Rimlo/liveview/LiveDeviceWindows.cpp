#include "Rimlo/liveview/LiveDeviceWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "Rimlo/liveview/WaitingForDeviceWindow.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "VidlaneRimlo/discovery/RecordDiscoverySource.h"
#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "VidlaneRimlo/liveview/ExternalDeviceView.h"
#include "foundation/signals/ObserveOnMain.h"
#include "foundation/threading/MainQueue.h"
#include "media/core/HostClock.h"

namespace rimlo {

namespace {
// A device's plain window; signals when the user (not the program) closes it, and when it has
// painted and flushed its backing store to the screen.
class LiveDeviceWindow : public QWidget {
  Q_OBJECT
 signals:
  void closedByUser();
  void flushed();

 protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (event->spontaneous()) emit closedByUser();
  }
  bool event(QEvent* event) override {
    // Qt paints the dirty widgets and flushes the backing store while it handles this event.
    const bool update = event->type() == QEvent::UpdateRequest;
    const bool handled = QWidget::event(event);
    if (update) emit flushed();
    return handled;
  }
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// The window's size: the frame (or the bare screen) in points, shrunk to fit the screen.
QSize windowSize(const DeviceModel& model, const std::optional<DeviceRimlo>& rimlo) {
  QSizeF natural;
  if (auto image = rimlo ? rimlo->image() : std::nullopt) natural = image->deviceIndependentSize();
  if (natural.isEmpty()) {
    const auto pixels = model.screenPixelSize();
    natural = QSizeF(pixels.width / model.screenScale(), pixels.height / model.screenScale());
  }
  if (model.isNaturallyLandscape()) natural.transpose();
  QSizeF available(1280, 900);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) available = screen->availableSize();
  const double scale =
      std::min({1.0, available.width() * 0.9 / natural.width(), available.height() * 0.9 / natural.height()});
  return (natural * scale).toSize();
}
}  // namespace

LiveDeviceWindows::LiveDeviceWindows(UserDefaults& settings) : settings_(settings) {
  QObject::connect(&statisticsTimer_, &QTimer::timeout, this, [this] { logStatistics(); });
}

LiveDeviceWindows::~LiveDeviceWindows() {
  listSubscription_.reset();
  for (auto& [id, entry] : entries_) {
    entry.availability.reset();
    delete entry.window.data();
  }
  delete waiting_.data();
}

void LiveDeviceWindows::logStatisticsEvery(std::chrono::milliseconds interval) {
  statisticsTimer_.setInterval(interval);
  statisticsTimer_.start();
}

void LiveDeviceWindows::logStatistics() {
  for (auto& [id, entry] : entries_) {
    if (!entry.view) continue;
    const auto statistics = entry.view->captureView()->statistics();
    const QSize picture = entry.view->captureView()->picturePixelRect().size();
    const std::vector<double> delays = std::exchange(entry.delays->flushedMs, {});
    logger_.info(
        "Live view of %{public}s: %{public}llu frames received, %{public}llu painted, %{public}llu dropped, "
        "%{public}llu converted, picture %{public}d x %{public}d pixels, delay %{public}.1f ms median, "
        "%{public}.1f ms 99th percentile",
        id, static_cast<unsigned long long>(statistics.framesReceived),
        static_cast<unsigned long long>(statistics.framesPainted),
        static_cast<unsigned long long>(statistics.framesReceived -
                                        std::min(statistics.framesReceived, statistics.framesPainted)),
        static_cast<unsigned long long>(statistics.conversions), picture.width(), picture.height(),
        percentile(delays, 0.5), percentile(delays, 0.99));
  }
}

void LiveDeviceWindows::start() {
  listSubscription_ = externalDevicesShared()->currentPublisher().subscribe(
      [this](const std::vector<ExternalDeviceRef>& devices) { follow(devices); });
}

void LiveDeviceWindows::follow(const std::vector<ExternalDeviceRef>& devices) {
  std::set<std::string> listed;
  for (const auto& device : devices) {
    listed.insert(device->id());
    auto [position, inserted] = entries_.try_emplace(device->id());
    Entry& entry = position->second;
    if (inserted || entry.device != device) {
      entry.device = device;
      const std::string id = device->id();
      entry.availability = observeOnMain(device->availabilityPublisher(), this, [this, id](const DeviceAvailability&) {
        if (auto found = entries_.find(id); found != entries_.end()) update(found->second);
        updateWaiting();
      });
    }
    update(entry);
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (listed.count(it->first)) {
      ++it;
      continue;
    }
    delete it->second.window.data();
    it = entries_.erase(it);
  }
  listed_ = devices;
  updateWaiting();
}

void LiveDeviceWindows::updateWaiting() {
  if (!windows().empty()) {
    delete waiting_.data();
    return;
  }
  if (!waiting_) {
    waiting_ = new WaitingForDeviceWindow();
    waiting_->setAttribute(Qt::WA_DeleteOnClose);
    waiting_->show();
  }
  waiting_->showDevices(listed_);
}

void LiveDeviceWindows::update(Entry& entry) {
  const bool available = entry.device->availability() == DeviceAvailability::available;
  if (available && !entry.window) {
    open(entry);
  } else if (!available && entry.window) {
    logger_.log("Closing the window of %{public}s", entry.device->id());
    delete entry.window.data();
  }
}

void LiveDeviceWindows::open(Entry& entry) {
  const auto model = entry.device->model();
  if (!model) {
    logger_.log("Not opening a window for %{public}s: its model is not known", entry.device->id());
    return;
  }
  std::optional<DeviceRimlo> rimlo;
  if (auto finish = entry.device->finish()) rimlo = DeviceRimlo::makePreferring(*model, *finish);
  if (!rimlo) rimlo = DeviceRimlo::defaultRimlo(*model);

  // Closing the last window by hand ends the program; a window the program closes does not.
  auto* window = new LiveDeviceWindow();
  // After the close has been handled (the window is gone from the list by then).
  connect(
      window, &LiveDeviceWindow::closedByUser, this,
      [this] {
        if (windows().empty()) QApplication::quit();
      },
      Qt::QueuedConnection);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QString::fromStdString(entry.device->localizedName()));
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
  window->setPalette(palette);
  window->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  // New devices start muted when the settings ask for it.
  const bool muted = SettingsKeys().onConnectMuteDevices.read(settings_);
  auto* view = new ExternalDeviceView(entry.device, *model, rimlo, 1.0f, muted, {}, window);
  layout->addWidget(view);
  connect(view, &ExternalDeviceView::deviceOrientationChanged, window,
          [window](DeviceOrientation orientation, std::optional<double>) {
            const QSize size = window->size();
            const bool landscape = size.width() > size.height();
            if (landscape != (orientation == DeviceOrientation::landscape)) window->resize(size.transposed());
          });
  window->resize(windowSize(*model, rimlo));
  logger_.log("Opening a window for %{public}s", entry.device->id());
  entry.window = window;
  entry.view = view;
  // A frame's delay: from its making at the source until the window holding it is on the screen;
  // kept only for the statistics lines.
  entry.delays = std::make_shared<PaintDelays>();
  if (statisticsTimer_.isActive()) {
    const auto delays = entry.delays;
    connect(view->captureView(), &ExternalDeviceCaptureView::framePainted, window,
            [delays](const SampleBufferRef& frame) { delays->paintedTimes.push_back(frame->presentationTime()); });
    connect(window, &LiveDeviceWindow::flushed, window, [delays] {
      if (delays->paintedTimes.empty()) return;
      const MediaTime now = HostClock::now();
      for (const MediaTime& painted : delays->paintedTimes) {
        delays->flushedMs.push_back((now - painted).seconds() * 1000);
      }
      delays->paintedTimes.clear();
    });
  }
  window->show();
}

std::vector<QWidget*> LiveDeviceWindows::windows() const {
  std::vector<QWidget*> result;
  for (const auto& [id, entry] : entries_) {
    if (entry.window) result.push_back(entry.window);
  }
  return result;
}

}  // namespace rimlo

#include "LiveDeviceWindows.moc"

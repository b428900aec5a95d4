#include "Rimlo/liveview/LiveDeviceWindows.h"

#include <QApplication>
#include <QEvent>
#include <algorithm>
#include <set>

#include "Rimlo/liveview/WaitingForDeviceWindow.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowView.h"
#include "VidlaneRimlo/discovery/RecordDiscoverySource.h"
#include "VidlaneRimlo/liveview/ExternalDeviceCaptureView.h"
#include "VidlaneRimlo/liveview/ExternalDeviceView.h"
#include "foundation/signals/ObserveOnMain.h"
#include "foundation/threading/MainQueue.h"
#include "media/core/HostClock.h"

namespace rimlo {

namespace {
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}
}  // namespace

LiveDeviceWindows::LiveDeviceWindows(DeviceWindowServices services) : services_(services) {
  QObject::connect(&statisticsTimer_, &QTimer::timeout, this, [this] { logStatistics(); });
}

LiveDeviceWindows::~LiveDeviceWindows() {
  closing_ = true;
  listSubscription_.reset();
  for (auto& [id, entry] : entries_) entry.availability.reset();
  for (const auto& window : adopted_) delete window.data();
  delete waiting_.data();
}

void LiveDeviceWindows::logStatisticsEvery(std::chrono::milliseconds interval) {
  statisticsTimer_.setInterval(interval);
  statisticsTimer_.start();
}

void LiveDeviceWindows::watchDelays(Entry& entry) {
  // A frame's delay: from its making at the source until the window holding it is on the screen;
  // kept only for the statistics lines.
  entry.delays = std::make_shared<PaintDelays>();
  if (!statisticsTimer_.isActive()) return;
  DeviceWindow* window = entry.window.data();
  const auto delays = entry.delays;
  connect(window->contentView()->externalDeviceView()->captureView(), &ExternalDeviceCaptureView::framePainted, window,
          [delays](const SampleBufferRef& frame) { delays->paintedTimes.push_back(frame->presentationTime()); });
  connect(window, &DeviceWindow::flushed, window, [delays] {
    if (delays->paintedTimes.empty()) return;
    const MediaTime now = HostClock::now();
    for (const MediaTime& painted : delays->paintedTimes) delays->flushedMs.push_back((now - painted).seconds() * 1000);
    delays->paintedTimes.clear();
  });
}

void LiveDeviceWindows::logStatistics() {
  for (auto& [id, entry] : entries_) {
    if (!entry.window) continue;
    const ExternalDeviceCaptureView* view = entry.window->contentView()->externalDeviceView()->captureView();
    const auto statistics = view->statistics();
    const QSize picture = view->picturePixelRect().size();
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
  // A device that left the list keeps its window: it hides itself when the device is unavailable.
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = listed.count(it->first) != 0 ? std::next(it) : entries_.erase(it);
  }
  listed_ = devices;
  updateWaiting();
}

void LiveDeviceWindows::update(Entry& entry) {
  if (entry.device->availability() != DeviceAvailability::available) return;
  if (!entry.window) {
    open(entry);
  } else if (!entry.window->isVisible()) {
    logger_.log("Showing the window of %{public}s again", entry.device->id());
    services_.activationPolicy.openWindow([&entry] {
      entry.window->show();
      return entry.window.data();
    });
  }
}

void LiveDeviceWindows::open(Entry& entry) {
  const auto model = entry.device->model();
  if (!model) {
    logger_.log("Not opening a window for %{public}s: its model is not known", entry.device->id());
    return;
  }
  logger_.log("Opening a window for %{public}s", entry.device->id());
  services_.activationPolicy.openWindow([&] {
    auto* window = new DeviceWindow(entry.device, *model, 1, services_);
    entry.window = window;
    watchDelays(entry);
    adopt(window);
    window->show();
    return window;
  });
}

void LiveDeviceWindows::adopt(DeviceWindow* window) {
  adopted_.emplace_back(window);
  window->installEventFilter(this);
  connect(window, &DeviceWindow::duplicateOpened, this, [this](DeviceWindow* duplicate) { adopt(duplicate); });
  // Closing the last window by hand ends the program; a window that hides itself does not.
  connect(
      window, &QObject::destroyed, this,
      [this] {
        if (closing_) return;
        if (windows().empty()) {
          QApplication::quit();
          return;
        }
        updateWaiting();
      },
      Qt::QueuedConnection);
}

bool LiveDeviceWindows::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
    MainQueue::main().post([self = QPointer<LiveDeviceWindows>(this)] {
      if (self) self->updateWaiting();
    });
  }
  return QObject::eventFilter(watched, event);
}

bool LiveDeviceWindows::anyWindowVisible() const {
  for (DeviceWindow* window : windows()) {
    if (window->isVisible()) return true;
  }
  return false;
}

void LiveDeviceWindows::updateWaiting() {
  if (anyWindowVisible()) {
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

std::vector<DeviceWindow*> LiveDeviceWindows::windows() const {
  std::vector<DeviceWindow*> result;
  for (const auto& window : adopted_) {
    if (window) result.push_back(window.data());
  }
  return result;
}

}  // namespace rimlo

#include "Rimlo/liveview/LiveViewStatistics.h"

#include <algorithm>

#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowView.h"
#include "VidlaneRimlo/liveview/ExternalDeviceCaptureView.h"
#include "VidlaneRimlo/liveview/ExternalDeviceView.h"
#include "media/core/HostClock.h"

namespace rimlo {

namespace {
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}
}  // namespace

LiveViewStatistics::LiveViewStatistics(std::chrono::milliseconds interval) {
  connect(&timer_, &QTimer::timeout, this, [this] { logStatistics(); });
  timer_.setInterval(interval);
  timer_.start();
}

void LiveViewStatistics::watch(DeviceWindow* window) {
  // A frame's delay: from its making at the source until the window holding it is on the screen.
  Entry entry{window};
  const auto delays = entry.delays;
  connect(window->contentView()->externalDeviceView()->captureView(), &ExternalDeviceCaptureView::framePainted, window,
          [delays](const SampleBufferRef& frame) { delays->paintedTimes.push_back(frame->presentationTime()); });
  connect(window, &DeviceWindow::flushed, window, [delays] {
    if (delays->paintedTimes.empty()) return;
    const MediaTime now = HostClock::now();
    for (const MediaTime& painted : delays->paintedTimes) delays->flushedMs.push_back((now - painted).seconds() * 1000);
    delays->paintedTimes.clear();
  });
  entries_.push_back(std::move(entry));
}

void LiveViewStatistics::logStatistics() {
  std::erase_if(entries_, [](const Entry& entry) { return !entry.window; });
  for (auto& entry : entries_) {
    const ExternalDeviceCaptureView* view = entry.window->contentView()->externalDeviceView()->captureView();
    const auto statistics = view->statistics();
    const QSize picture = view->picturePixelRect().size();
    const std::vector<double> delays = std::exchange(entry.delays->flushedMs, {});
    logger_.info(
        "Live view of %{public}s: %{public}llu frames received, %{public}llu painted, %{public}llu dropped, "
        "%{public}llu converted, picture %{public}d x %{public}d pixels, delay %{public}.1f ms median, "
        "%{public}.1f ms 99th percentile",
        entry.window->externalDevice()->id(), static_cast<unsigned long long>(statistics.framesReceived),
        static_cast<unsigned long long>(statistics.framesPainted),
        static_cast<unsigned long long>(statistics.framesReceived -
                                        std::min(statistics.framesReceived, statistics.framesPainted)),
        static_cast<unsigned long long>(statistics.conversions), picture.width(), picture.height(),
        percentile(delays, 0.5), percentile(delays, 0.99));
  }
}

}  // namespace rimlo

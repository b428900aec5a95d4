#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

#include "foundation/logging/Logger.h"
#include "media/core/MediaTime.h"

namespace rimlo {

class DeviceWindow;

// Logs each watched window's frame counts (received, painted, dropped; since it opened) and the
// median and 99th percentile of its frames' delays (from the source to the screen; since the line
// before) every `interval`, at the info level: what the live view's whole-program benchmark reads.
// Main thread only.
class LiveViewStatistics : public QObject {
 public:
  explicit LiveViewStatistics(std::chrono::milliseconds interval);
  // Follows `window` while it lives.
  void watch(DeviceWindow* window);

 private:
  // A window's painted frames: their source times until the window is flushed, then their delays
  // until the next statistics line. Main thread only.
  struct PaintDelays {
    std::vector<MediaTime> paintedTimes;
    std::vector<double> flushedMs;
  };
  struct Entry {
    QPointer<DeviceWindow> window;
    std::shared_ptr<PaintDelays> delays = std::make_shared<PaintDelays>();
  };
  void logStatistics();

  const Logger logger_ = Logger::app("Rimlo/LiveDeviceWindows");
  std::vector<Entry> entries_;
  QTimer timer_;
};

}  // namespace rimlo

#pragma once
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Rimlo/liveview/WaitingForDeviceWindow.h"
#include "Rimlo/windows/DeviceWindowServices.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Subscription.h"
#include "media/core/MediaTime.h"

namespace rimlo {

class DeviceWindow;

// Opens a device window for each device that becomes available with a known model, and shows it
// again when the device comes back after its window hid itself; the window opener takes this over
// later. Owns those windows and their duplicates. While no device window is visible, the waiting
// window lists the known devices. Follows a device list (by default the shared discovery's). Main
// thread only.
class LiveDeviceWindows : public QObject {
  Q_OBJECT
 public:
  // The windows are made with `services` (which must outlive this).
  explicit LiveDeviceWindows(DeviceWindowServices services);
  ~LiveDeviceWindows() override;
  LiveDeviceWindows(const LiveDeviceWindows&) = delete;
  LiveDeviceWindows& operator=(const LiveDeviceWindows&) = delete;

  // Starts following the shared device list.
  void start();
  // Logs each open window's frame counts (received, painted, dropped; since it opened) and the
  // median and 99th percentile of its frames' delays (from the source to the screen; since the line
  // before) every `interval`, at the info level: what the live view's whole-program benchmark reads.
  void logStatisticsEvery(std::chrono::milliseconds interval);
  // Shows exactly the devices of `devices` that are available (and keeps watching each of them).
  void follow(const std::vector<ExternalDeviceRef>& devices);

  // Every device window alive (first windows and duplicates), shown or hidden.
  std::vector<DeviceWindow*> windows() const;
  // The window shown while no device window is visible; null while one is.
  WaitingForDeviceWindow* waitingWindow() const { return waiting_.data(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A window's painted frames: their source times until the window is flushed, then their delays
  // until the next statistics line. Main thread only.
  struct PaintDelays {
    std::vector<MediaTime> paintedTimes;
    std::vector<double> flushedMs;
  };
  struct Entry {
    ExternalDeviceRef device;
    Subscription availability;
    QPointer<DeviceWindow> window;
    std::shared_ptr<PaintDelays> delays = std::make_shared<PaintDelays>();
  };
  void update(Entry& entry);
  void open(Entry& entry);
  void adopt(DeviceWindow* window);
  void watchDelays(Entry& entry);
  void updateWaiting();
  bool anyWindowVisible() const;
  void logStatistics();

  const Logger logger_ = Logger::app("Rimlo/LiveDeviceWindows");
  const DeviceWindowServices services_;
  std::map<std::string, Entry> entries_;
  std::vector<QPointer<DeviceWindow>> adopted_;  // every window opened here or duplicated from one
  Subscription listSubscription_;
  QPointer<WaitingForDeviceWindow> waiting_;
  std::vector<ExternalDeviceRef> listed_;  // the last list followed
  bool closing_ = false;
  QTimer statisticsTimer_;
};

}  // namespace rimlo

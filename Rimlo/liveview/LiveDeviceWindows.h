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
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Subscription.h"
#include "media/core/MediaTime.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {

class ExternalDeviceView;

// One plain window per available device, showing its live view; the device windows with their
// toolbar take this over later. Follows a device list (by default the shared discovery's), opens a
// window when a device with a known model becomes available and closes it when the device goes
// away. Main thread only.
class LiveDeviceWindows : public QObject {
  Q_OBJECT
 public:
  // New windows start muted when `settings` (which must outlive this) say so.
  explicit LiveDeviceWindows(UserDefaults& settings);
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

  // The open windows, by device identifier.
  std::vector<QWidget*> windows() const;
  // The window shown while no device window is open; null while one is.
  WaitingForDeviceWindow* waitingWindow() const { return waiting_.data(); }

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
    QPointer<QWidget> window;
    QPointer<ExternalDeviceView> view;
    std::shared_ptr<PaintDelays> delays = std::make_shared<PaintDelays>();
  };
  void update(Entry& entry);
  void open(Entry& entry);
  void updateWaiting();
  void logStatistics();

  const Logger logger_ = Logger::app("Rimlo/LiveDeviceWindows");
  UserDefaults& settings_;
  std::map<std::string, Entry> entries_;
  Subscription listSubscription_;
  QPointer<WaitingForDeviceWindow> waiting_;
  std::vector<ExternalDeviceRef> listed_;  // the last list followed
  QTimer statisticsTimer_;
};

}  // namespace rimlo

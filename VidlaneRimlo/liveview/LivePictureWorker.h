#pragma once
#include <QImage>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VidlaneRimlo/liveview/LivePictureConverter.h"
#include "foundation/threading/Executor.h"
#include "media/core/SampleBuffer.h"

namespace rimlo {

// Converts a live view's newest frame off the GUI thread. At most one conversion task of a worker
// is on the pool at a time, so its conversions run one after the other; a request that arrives
// while another waits replaces it (a slow conversion drops frames, never queues them). Each
// finished picture is handed to `deliver` on the main queue; when the main thread is slower than
// the worker, only the newest picture waiting is handed over.
//
// Lifetime: made and destroyed on the main thread. A conversion still running when the worker goes
// finishes on the pool and its picture is dropped; the pool must outlive that task.
class LivePictureWorker {
 public:
  // What to convert and how; `slot` and `generation` are the caller's, handed back with the picture.
  struct Request {
    SampleBufferRef sample;
    QSize pixels;
    double cornerRadius = 0;  // in pixels; 0 keeps the picture square
    int slot = 0;
    std::uint64_t generation = 0;
  };
  struct Picture {
    QImage image;  // null when the frame could not be converted
    Request request;
  };
  struct Counters {
    std::uint64_t requests = 0;
    std::uint64_t replaced = 0;    // requests replaced by a newer one before their conversion began
    std::uint64_t converted = 0;   // conversions finished
    std::uint64_t superseded = 0;  // pictures replaced by a newer one before the main thread took them
  };

  // `deliver` runs on the main thread, never after the worker is destroyed.
  LivePictureWorker(Executor& pool, std::function<void(Picture)> deliver,
                    LivePictureConverter::Filter filter = LivePictureConverter::kDefaultFilter);
  ~LivePictureWorker();
  LivePictureWorker(const LivePictureWorker&) = delete;
  LivePictureWorker& operator=(const LivePictureWorker&) = delete;

  // Asks for `request` to be converted; any thread. Replaces a request still waiting.
  void request(Request request);
  Counters counters() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);
  static void deliverReady(const std::shared_ptr<State>& state);

  Executor& pool_;
  const std::shared_ptr<State> state_;
};

}  // namespace rimlo

#pragma once
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/threading/SerialQueue.h"
#include "media/core/MediaTime.h"
#include "media/core/SampleBuffer.h"
#include "media/writer/AssetWriter.h"

namespace rimlo {

// The receiving end of a record session's capture: every video frame of its capture sessions
// arrives on `videoQueue()` ("Vidlane.VideoDataSampleBufferQueue"), one at a time. While
// recording, each frame goes to every writer whose output takes the frames of the frame's input,
// re-timed so that the first frame a writer takes is at 0 and every later one keeps its distance
// from it and its duration. A frame that finds its writer input not ready is dropped, never
// queued (the inputs run in real time).
//
// Threads: the frame callbacks on the video queue only; everything else on any thread. All the
// fields the caller and the queue share are guarded by one mutex, held while a frame is handed
// to the writers, so once setRecording(false) returns no frame is being appended.
class RecordSessionHelper {
 public:
  // One output's writer and where its frames come from.
  struct Output {
    QUuid videoInputID;
    std::filesystem::path url;
    std::shared_ptr<AssetWriter> assetWriter;
    std::shared_ptr<AssetWriterInput> assetWriterInput;
  };
  // Frames so far, of every output together.
  struct Statistics {
    std::int64_t arrived = 0;   // frames that reached the queue
    std::int64_t written = 0;   // appends a writer input took
    std::int64_t notReady = 0;  // appends left out: the input was not ready or refused
  };

  // `pool` runs the video queue; it must outlive the helper.
  explicit RecordSessionHelper(Executor& pool);
  RecordSessionHelper(const RecordSessionHelper&) = delete;
  RecordSessionHelper& operator=(const RecordSessionHelper&) = delete;

  SerialQueue& videoQueue() { return videoQueue_; }

  bool isRecording() const;
  // Sets the flag; false (nothing changed) when it already had that value.
  bool setRecording(bool recording);
  // Replaces the writers (and forgets where each one's frames started).
  void setOutputs(std::vector<Output> outputs);
  std::vector<Output> outputs() const;
  // Called on the video queue at the next frame arrival, once (it is removed before it is called).
  void setGotFrame(std::function<void()> gotFrame);
  void clearGotFrame();
  // Where each output's movie should end: its last written frame's time plus that frame's
  // duration (its time alone when the duration is unknown); none for an output that took nothing.
  // In the order of outputs().
  std::vector<std::optional<MediaTime>> writtenEnds() const;
  Statistics statistics() const;

  // A frame of the input `inputID`. Video queue.
  void captureOutput(const QUuid& inputID, const SampleBufferRef& sampleBuffer);
  // Frames the capture discarded (one attachment dictionary each). Video queue.
  void captureOutputDidDrop(const SampleBufferRef& sampleBuffer);

 private:
  struct Writing {
    Output output;
    std::optional<MediaTime> firstFrame;  // the source time of the first frame taken
    std::optional<MediaTime> writtenEnd;
  };
  void append(Writing& writing, const SampleBufferRef& sampleBuffer);

  const Logger logger_ = Logger::kit("RecordSession");
  SerialQueue videoQueue_;
  mutable std::mutex mutex_;
  bool isRecording_ = false;        // guarded by mutex_
  std::vector<Writing> writings_;   // guarded by mutex_
  std::function<void()> gotFrame_;  // guarded by mutex_
  Statistics statistics_;           // guarded by mutex_
};

}  // namespace rimlo

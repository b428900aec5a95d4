#pragma once
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/threading/Future.h"
#include "media/composition/AudioMix.h"
#include "media/composition/CompositionExportEngine.h"

namespace rimlo {

// Exports a composition to a movie file with a preset: the platform's export session over our
// export engine. Set the output and the items, then exportAsynchronously() once; the status goes
// waiting, exporting, then completed, failed or cancelled, and the future gives the same end.
//
// Thread-safe. The export runs on the executor (which must outlive the session); destroying the
// session cancels the export and waits for it, so nothing finishes into a freed session.
class CompositionExportSession {
 public:
  enum class Status { unknown, waiting, exporting, completed, failed, cancelled };

  // The one preset: HEVC at libx265's "fast" preset, constant rate factor 20.
  static constexpr const char* kPresetHighestQuality = "HighestQuality";
  // The one file type: an MPEG-4 movie.
  static constexpr const char* kFileTypeMPEG4 = "public.mpeg-4";

  // The session for `presetName`; null for a preset it does not know (nothing else is made).
  static std::unique_ptr<CompositionExportSession> make(TrackComposition tracks, VideoComposition videoComposition,
                                                        std::optional<AudioMix> audioMix, const std::string& presetName,
                                                        Executor& executor);
  ~CompositionExportSession();
  CompositionExportSession(const CompositionExportSession&) = delete;
  CompositionExportSession& operator=(const CompositionExportSession&) = delete;

  VideoCompositor* customVideoCompositor() const { return compositor_.get(); }
  const VideoComposition& videoComposition() const { return videoComposition_; }
  const AudioMix* audioMix() const { return audioMix_ ? &*audioMix_ : nullptr; }
  const std::string& presetName() const { return presetName_; }

  // Set before exportAsynchronously(); later changes are ignored by a running export.
  void setOutputURL(std::filesystem::path path);
  // Only kFileTypeMPEG4; another type fails the export.
  void setOutputFileType(std::string fileType);
  void setMetadata(std::vector<MediaMetadataItem> items);

  Status status() const;
  // Output frames done over all of them, 0 to 1.
  double progress() const { return progress_.load(); }
  // Why the export failed; null otherwise.
  std::exception_ptr error() const;

  // Starts the export; the future completes when it ends (CancelledError after cancelExport()).
  // A second call gives the first call's future.
  Future<void> exportAsynchronously();
  // Stops a waiting or running export; it ends cancelled and leaves no file.
  void cancelExport();

  // For benchmarks and tests: the encoder's settings of the preset.
  ExportEncoding& encoding() { return encoding_; }

  struct Private;
  CompositionExportSession(Private, TrackComposition tracks, VideoComposition videoComposition,
                           std::optional<AudioMix> audioMix, std::string presetName, Executor& executor);

 private:
  void run(std::stop_token stop);

  const TrackComposition tracks_;
  const VideoComposition videoComposition_;
  const std::optional<AudioMix> audioMix_;
  const std::string presetName_;
  Executor& executor_;
  std::unique_ptr<VideoCompositor> compositor_;
  ExportEncoding encoding_;
  std::atomic<double> progress_{0};

  mutable std::mutex mutex_;
  std::filesystem::path outputURL_;              // guarded by mutex_
  std::string outputFileType_ = kFileTypeMPEG4;  // guarded by mutex_
  std::vector<MediaMetadataItem> metadata_;      // guarded by mutex_
  Status status_ = Status::unknown;              // guarded by mutex_
  std::exception_ptr error_;                     // guarded by mutex_
  std::optional<Future<void>> export_;           // guarded by mutex_
  std::stop_source stop_;
  std::condition_variable ended_;
  bool running_ = false;  // guarded by mutex_: the export's task is queued or running
};

}  // namespace rimlo

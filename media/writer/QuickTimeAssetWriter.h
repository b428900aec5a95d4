#pragma once
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/threading/Executor.h"
#include "media/quicktime/FileSink.h"
#include "media/writer/AssetWriter.h"
#include "media/writer/QuickTimeInputs.h"

namespace rimlo {

// Our asset writer: encodes video (HEVC, on a thread per video input) and sound (AAC) with
// libavcodec and writes them with timed metadata into a QuickTime movie through QuickTimeWriter
// (see its header for the file's layout and for what a full disk leaves readable).
//
// Timescales: an input's media timescale, else 60000 for video and timed metadata and the
// sample rate for sound. Times are those of the samples (host times).
// Lifecycle: create, set up, startWriting, finishWriting or cancelWriting, destroy; destroying
// a writer that did not finish stops its encoders and leaves the file without its index.
class QuickTimeAssetWriter final : public AssetWriter, public std::enable_shared_from_this<QuickTimeAssetWriter> {
 public:
  // HEVC through openHevcEncoder with the settings' size, quality, key-frame interval and rate.
  static VideoEncoderFactory standardVideoEncoders();

  // Writes a new file at `path`, readable by its owner only (0600); never replaces a file.
  // Throws std::system_error. Encodes with the standard encoders; finishes on `pool`.
  static std::shared_ptr<QuickTimeAssetWriter> create(const std::filesystem::path& path, Executor& pool);
  static std::shared_ptr<QuickTimeAssetWriter> create(std::unique_ptr<FileSink> sink, Executor& pool,
                                                      VideoEncoderFactory videoEncoders);
  ~QuickTimeAssetWriter() override;

  std::shared_ptr<AssetWriterInput> makeInput(AssetWriterInputSettings settings) override;
  bool canAdd(const AssetWriterInput& input) const override;
  void add(std::shared_ptr<AssetWriterInput> input) override;
  void setMetadata(std::vector<MediaMetadataItem> items) override;
  bool startWriting() override;
  void startSession(MediaTime sourceTime) override;
  void endSession(MediaTime sourceTime) override;
  Future<void> finishWriting() override;
  void cancelWriting() override;
  AssetWriterStatus status() const override { return core_->status(); }
  std::exception_ptr error() const override { return core_->error(); }

 private:
  struct Private {};

 public:
  QuickTimeAssetWriter(Private, std::unique_ptr<FileSink> sink, Executor& pool, VideoEncoderFactory videoEncoders);

 private:
  Executor& pool_;
  const VideoEncoderFactory videoEncoders_;
  const std::shared_ptr<writer::WriterCore> core_;
  // Set-up thread until startWriting; fixed from then on.
  std::vector<std::shared_ptr<writer::QuickTimeInput>> inputs_;
  std::vector<MediaMetadataItem> metadata_;
};

}  // namespace rimlo

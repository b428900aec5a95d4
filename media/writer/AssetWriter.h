#pragma once
#include <exception>
#include <memory>
#include <vector>

#include "foundation/signals/Signal.h"
#include "foundation/threading/Future.h"
#include "media/core/MediaTime.h"
#include "media/metadata/MediaMetadataItem.h"
#include "media/writer/AssetWriterInput.h"

namespace rimlo {

// Where a writer stands. The numbers are those its log lines print.
enum class AssetWriterStatus { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

const char* assetWriterStatusName(AssetWriterStatus status);

// Writes one movie file from its inputs. Use: makeInput, canAdd and add for each track,
// setMetadata; startWriting; startSession; the inputs' appends; endSession; finishWriting.
//
// Threads: set-up on one thread; status(), error() and the inputs' appends from any thread.
// Failure: once the writer fails (a full disk, an encoder's error) its status is `failed`,
// error() says why, errorChanged is sent once (on the thread that saw it), and every input stops
// being ready and refuses what it is given. Nothing is reported as written that was not.
class AssetWriter {
 public:
  virtual ~AssetWriter() = default;

  // A new input of this writer, not yet added. Throws AssetWriterError(invalidSettings) for
  // settings the writer cannot use at all.
  virtual std::shared_ptr<AssetWriterInput> makeInput(AssetWriterInputSettings settings) = 0;
  // Whether `input` can join: one of this writer's, not added yet, before writing started.
  virtual bool canAdd(const AssetWriterInput& input) const = 0;
  // Adds it; throws AssetWriterError(invalidState) when canAdd says no.
  virtual void add(std::shared_ptr<AssetWriterInput> input) = 0;
  // The movie's own items, in order; before writing starts.
  virtual void setMetadata(std::vector<MediaMetadataItem> items) = 0;

  // Opens the encoders and writes the file's header; true once writing. False, with status
  // `failed` and error() set, when that fails.
  virtual bool startWriting() = 0;
  // Movie time 0 is `sourceTime`. Throws AssetWriterError(invalidState) unless writing with no
  // session yet.
  virtual void startSession(MediaTime sourceTime) = 0;
  // The movie ends at `sourceTime`. Throws AssetWriterError(invalidState) without a session.
  virtual void endSession(MediaTime sourceTime) = 0;
  // Marks every input finished, lets the encoders drain, writes the index. Runs on the writer's
  // pool; completes once the status is `completed`, or fails with error() (the status then
  // `failed`), or with AssetWriterError(invalidState) when the writer was not writing.
  virtual Future<void> finishWriting() = 0;
  // Stops writing and encoding at once; the status becomes `cancelled`. The file stays as far
  // as it was written (its index missing).
  virtual void cancelWriting() = 0;

  virtual AssetWriterStatus status() const = 0;
  virtual std::exception_ptr error() const = 0;
  // Sent once, when error() becomes set.
  Signal<> errorChanged;
};

}  // namespace rimlo

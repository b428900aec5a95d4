#pragma once
#include <string>

#include "media/quicktime/FileSource.h"
#include "media/quicktime/QuickTimeMovie.h"
#include "media/quicktime/QuickTimeReaderLimits.h"

// The checks behind a movie asset's playable and protected flags, over a movie the reader
// accepted. Each gives the reason in words when the flag is not good, else an empty text.
// Stateless: any thread.
namespace rimlo::asset {

// Why the movie's video does not play: the first video sample description that is not HEVC with
// an `hvcC` opening libavcodec's decoder (opened on one thread, nothing decoded).
std::string whyNotPlayable(const QuickTimeMovie& movie);

// Where the movie's protection is: an `encv` or `enca` sample description, or a `sinf` box in the
// index of `source` (walked within `limits`; a walk the index does not survive is reported as a
// QuickTimeReaderError like any other refusal of the container).
std::string whereProtected(const QuickTimeMovie& movie, const FileSource& source, const QuickTimeReaderLimits& limits);

}  // namespace rimlo::asset

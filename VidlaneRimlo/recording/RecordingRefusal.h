#pragma once
#include <string>
#include <string_view>

#include "VidlaneRimlo/recording/ExternalDeviceRecorderError.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingError.h"
#include "VidlaneRimlo/recording/MetadataItem.h"

// The recording reader's refusals, each with the headline a user reads and its reason.
namespace rimlo::recording {

[[noreturn]] inline void refuseAsset(std::string reason) {
  throw ExternalDeviceRecordingError(ExternalDeviceRecordingError::Case::invalidAsset, std::move(reason));
}

[[noreturn]] inline void refuseMetadata(std::string reason) {
  throw ExternalDeviceRecorderError(ExternalDeviceRecorderError::Case::invalidMetadata,
                                    ExternalDeviceRecordingError::kCantBeOpened, std::move(reason));
}

// A text from the movie as a reason may show it: quoted, at most 64 characters, anything but
// printable ASCII as '?'. The movie is outside input and a reason reaches an alert.
inline std::string quotedForReason(std::string_view text) {
  constexpr std::size_t kShown = 64;
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    quoted += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return quoted + (text.size() > kShown ? "...\"" : "\"");
}

// Recognises `item` (MetadataItem logs a foreign key) or refuses it as found in `where`.
inline MetadataItem recogniseItem(const MediaMetadataItem& item, std::string_view where) {
  try {
    return MetadataItem(item);
  } catch (const ExternalDeviceRecorderError&) {
    refuseMetadata(std::string(where) +
                   " carries an item the recorder does not write: " + quotedForReason(item.identifier()));
  }
}

}  // namespace rimlo::recording

#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "VidlaneRimlo/catalog/DeviceFinish.h"

namespace rimlo {

// The project record, what a project package keeps besides its movie: the finish of the device
// frame drawn around the recording. Stored as one JSON object with the one member
// "deviceFinish", the finish's raw value; no version number. A plain value; any thread.
struct ProjectFile {
  static constexpr const char* kDeviceFinishKey = "deviceFinish";
  // A record's text is tiny; anything larger than this is refused unread.
  static constexpr std::size_t kMaxBytes = 1u << 20;

  DeviceFinish deviceFinish = DeviceFinish::special;

  // Compact UTF-8 JSON without spaces: `{"deviceFinish":"special"}`. Never fails.
  std::string encode() const;
  // Reads a record; members other than "deviceFinish" are ignored. Throws DecodingError:
  // dataCorrupted for bytes that are no JSON (or over kMaxBytes) and for a text that is not exactly
  // one of the nine raw values (no trimming, no case folding); typeMismatch for a value that is no
  // object or a member that is no string; keyNotFound without the member; valueNotFound for null.
  static ProjectFile decode(std::string_view bytes);

  // Equal, and hashed, by the finish's raw value alone.
  friend bool operator==(const ProjectFile&, const ProjectFile&) = default;
  std::size_t hashValue() const;
};

}  // namespace rimlo

template <>
struct std::hash<rimlo::ProjectFile> {
  std::size_t operator()(const rimlo::ProjectFile& file) const noexcept { return file.hashValue(); }
};

#pragma once
#include <string>

namespace rimlo {

// A width and height in pixels, as a media layer measures a picture or a track. Plain value.
struct MediaSize {
  double width = 0;
  double height = 0;

  friend bool operator==(const MediaSize&, const MediaSize&) = default;
  std::string logDescription() const;
};

// A rectangle in pixels: origin and size. Plain value.
struct MediaRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const MediaRect&, const MediaRect&) = default;
  std::string logDescription() const;
};

}  // namespace rimlo

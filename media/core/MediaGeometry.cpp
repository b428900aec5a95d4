#include "media/core/MediaGeometry.h"

#include <sstream>

namespace rimlo {

namespace {

std::string number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

std::string MediaSize::logDescription() const {
  return "(" + number(width) + ", " + number(height) + ")";
}

std::string MediaRect::logDescription() const {
  return "(" + number(x) + ", " + number(y) + ", " + number(width) + ", " + number(height) + ")";
}

}  // namespace rimlo

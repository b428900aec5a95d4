#pragma once
#include <stdexcept>

namespace rimlo {

// An encoder could not be opened, or refused a picture or a sound.
class EncoderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace rimlo

#pragma once
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rimlo {

// Why a stored value could not be decoded. Thrown by the decoders of stored records (JSON and the
// like); `debugDescription` is the human-readable reason, `codingPath` the keys leading to the value.
class DecodingError : public std::runtime_error {
 public:
  enum class Kind {
    typeMismatch,   // the value has another type than the one expected
    valueNotFound,  // the value is null where one is required
    keyNotFound,    // a required key is missing
    dataCorrupted,  // the value has the right type but is not one of the accepted values
  };

  DecodingError(Kind kind, std::vector<std::string> codingPath, std::string debugDescription)
      : std::runtime_error(debugDescription),
        kind_(kind),
        codingPath_(std::move(codingPath)),
        debugDescription_(std::move(debugDescription)) {}

  Kind kind() const { return kind_; }
  const std::vector<std::string>& codingPath() const { return codingPath_; }
  const std::string& debugDescription() const { return debugDescription_; }

 private:
  Kind kind_;
  std::vector<std::string> codingPath_;
  std::string debugDescription_;
};

}  // namespace rimlo

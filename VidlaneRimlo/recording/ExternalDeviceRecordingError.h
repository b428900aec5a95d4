#pragma once
#include <optional>
#include <string>

#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// Why a movie was refused as a recording: it is not one the recorder wrote. The one case has no
// texts in its row; each refusal carries the headline the user reads, "The recording can't be
// opened.", and a failure reason naming the refusal ("Asset is not composable: ..."). what() is
// that reason; the debug description is "ExternalDeviceRecordingError.invalidAsset(<reason>)".
// Equal by case.
class ExternalDeviceRecordingError : public EnumeratedError {
 public:
  enum class Case { invalidAsset };
  static constexpr ErrorTable<Case, 1> kTable{"ExternalDeviceRecordingError",
                                              {{Case::invalidAsset, "invalidAsset", {}, {}}}};
  static constexpr const char* kCantBeOpened = "The recording can't be opened.";

  ExternalDeviceRecordingError(Case errorCase, std::string failureReason)
      : EnumeratedError(kTable, errorCase, failureReason), case_(errorCase), failureReason_(std::move(failureReason)) {}

  Case errorCase() const { return case_; }
  std::optional<std::string> errorDescription() const override { return std::string(kCantBeOpened); }
  std::optional<std::string> failureReason() const override { return failureReason_; }
  friend bool operator==(const ExternalDeviceRecordingError& a, const ExternalDeviceRecordingError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
  std::string failureReason_;
};

}  // namespace rimlo

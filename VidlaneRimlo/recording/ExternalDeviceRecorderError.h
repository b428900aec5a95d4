#pragma once
#include <optional>
#include <string>

#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// Why a recording could not be set up, its metadata made or read, or its movie finished. The
// cases carry no texts of their own: what() is the debug description, such as
// "ExternalDeviceRecorderError.invalidMetadata". A refusal that a user sees (a movie read back
// whose metadata is not the recorder's) carries its headline and reason instead; what() is then
// the reason. Equal by case.
class ExternalDeviceRecorderError : public EnumeratedError {
 public:
  enum class Case { setupFailed, invalidMetadata, finalizationFailed };
  static constexpr ErrorTable<Case, 3> kTable{"ExternalDeviceRecorderError",
                                              {
                                                  {Case::setupFailed, "setupFailed", {}, {}},
                                                  {Case::invalidMetadata, "invalidMetadata", {}, {}},
                                                  {Case::finalizationFailed, "finalizationFailed", {}, {}},
                                              }};

  explicit ExternalDeviceRecorderError(Case errorCase) : EnumeratedError(kTable, errorCase), case_(errorCase) {}
  ExternalDeviceRecorderError(Case errorCase, std::string description, std::string failureReason)
      : EnumeratedError(kTable, errorCase, failureReason),
        case_(errorCase),
        description_(std::move(description)),
        failureReason_(std::move(failureReason)) {}

  Case errorCase() const { return case_; }
  std::optional<std::string> errorDescription() const override { return description_; }
  std::optional<std::string> failureReason() const override { return failureReason_; }
  friend bool operator==(const ExternalDeviceRecorderError& a, const ExternalDeviceRecorderError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
  std::optional<std::string> description_;
  std::optional<std::string> failureReason_;
};

}  // namespace rimlo

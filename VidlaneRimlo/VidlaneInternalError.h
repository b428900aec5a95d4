#pragma once
#include <optional>
#include <string>

#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// The kit's internal error. `internalError` carries a text, which is also its what(); the other
// cases carry nothing and have no texts for the user (what() is "VidlaneInternalError.<case>").
class VidlaneInternalError : public EnumeratedError {
 public:
  enum class Case {
    internalError,
    couldntEnableDAL,
    cantCreateAVCaptureDeviceForUniqueID,
    cantAddInputToAssetWriter,
    cantAddOutputToAssetReader,
    cantAddInputToCaptureSession,
    cantAddOutputToCaptureSession,
  };
  static constexpr ErrorTable<Case, 7> kTable{
      "VidlaneInternalError",
      {{Case::internalError, "internalError", {}, {}},
       {Case::couldntEnableDAL, "couldntEnableDAL", {}, {}},
       {Case::cantCreateAVCaptureDeviceForUniqueID, "cantCreateAVCaptureDeviceForUniqueID", {}, {}},
       {Case::cantAddInputToAssetWriter, "cantAddInputToAssetWriter", {}, {}},
       {Case::cantAddOutputToAssetReader, "cantAddOutputToAssetReader", {}, {}},
       {Case::cantAddInputToCaptureSession, "cantAddInputToCaptureSession", {}, {}},
       {Case::cantAddOutputToCaptureSession, "cantAddOutputToCaptureSession", {}, {}}}};

  static VidlaneInternalError internalError(const std::string& text) {
    return VidlaneInternalError(Case::internalError, text);
  }
  // One of the cases without a text; `internalError` given here carries an empty one.
  explicit VidlaneInternalError(Case errorCase)
      : VidlaneInternalError(errorCase, errorCase == Case::internalError ? std::optional<std::string>("")
                                                                         : std::optional<std::string>()) {}

  Case errorCase() const { return case_; }
  // The text of an `internalError`; empty for the other cases.
  std::string text() const { return message().value_or(""); }

 private:
  VidlaneInternalError(Case errorCase, std::optional<std::string> text)
      : EnumeratedError(kTable, errorCase, std::move(text)), case_(errorCase) {}

  Case case_;
};

}  // namespace rimlo

#pragma once
#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// Why a recording's composition could not be built: the composition refused its video track.
// No texts of its own; equal by case.
class ExternalDeviceRecordingCompositionError : public EnumeratedError {
 public:
  enum class Case { cantCreateComposition };
  static constexpr ErrorTable<Case, 1> kTable{"ExternalDeviceRecordingCompositionError",
                                              {{Case::cantCreateComposition, "cantCreateComposition", {}, {}}}};

  explicit ExternalDeviceRecordingCompositionError(Case errorCase)
      : EnumeratedError(kTable, errorCase), case_(errorCase) {}
  Case errorCase() const { return case_; }
  friend bool operator==(const ExternalDeviceRecordingCompositionError& a,
                         const ExternalDeviceRecordingCompositionError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace rimlo

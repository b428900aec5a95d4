#pragma once
#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// What a record session refuses to do in its current state. No texts for the user: what() is
// "RecordError.<case>".
class RecordError : public EnumeratedError {
 public:
  enum class Case {
    alreadyRecording,
    alreadyStopped,
    missingCameraAuthorization,
    cantUpdateConfigurationDuringRecording,
  };
  static constexpr ErrorTable<Case, 4> kTable{
      "RecordError",
      {{Case::alreadyRecording, "alreadyRecording", {}, {}},
       {Case::alreadyStopped, "alreadyStopped", {}, {}},
       {Case::missingCameraAuthorization, "missingCameraAuthorization", {}, {}},
       {Case::cantUpdateConfigurationDuringRecording, "cantUpdateConfigurationDuringRecording", {}, {}}}};

  explicit RecordError(Case errorCase) : EnumeratedError(kTable, errorCase), case_(errorCase) {}
  Case errorCase() const { return case_; }
  bool operator==(const RecordError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

}  // namespace rimlo

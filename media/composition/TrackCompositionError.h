#pragma once
#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// Why a time range could not be inserted into a track of a composition. No texts of their own:
// what() is the debug description, with what was refused in brackets.
class TrackCompositionError : public EnumeratedError {
 public:
  enum class Case {
    invalidTimeRange,     // a start or end that is invalid, or an end before the start
    mediaTypeMismatch,    // a source track of another media type than the composition track
    insertionInsideTrack  // a start before the end of what the track already holds
  };
  static constexpr ErrorTable<Case, 3> kTable{"TrackCompositionError",
                                              {
                                                  {Case::invalidTimeRange, "invalidTimeRange", {}, {}},
                                                  {Case::mediaTypeMismatch, "mediaTypeMismatch", {}, {}},
                                                  {Case::insertionInsideTrack, "insertionInsideTrack", {}, {}},
                                              }};

  TrackCompositionError(Case errorCase, std::string detail)
      : EnumeratedError(kTable, errorCase, std::move(detail)), case_(errorCase) {}
  Case errorCase() const { return case_; }
  friend bool operator==(const TrackCompositionError& a, const TrackCompositionError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace rimlo

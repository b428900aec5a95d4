#pragma once
#include <string>

#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// Why an asset writer did not write: an encoder that did not open or failed, a call out of
// order, settings it cannot use, or a cancel. It carries the reason as its message; errors of
// the movie file itself are QuickTimeWriterError.
class AssetWriterError : public EnumeratedError {
 public:
  enum class Case { encoderFailed, invalidState, invalidSettings, cancelled };
  static constexpr ErrorTable<Case, 4> kTable{"AssetWriterError",
                                              {
                                                  {Case::encoderFailed, "encoderFailed", {}, {}},
                                                  {Case::invalidState, "invalidState", {}, {}},
                                                  {Case::invalidSettings, "invalidSettings", {}, {}},
                                                  {Case::cancelled, "cancelled", {}, {}},
                                              }};

  AssetWriterError(Case errorCase, std::string message)
      : EnumeratedError(kTable, errorCase, std::move(message)), case_(errorCase) {}
  Case errorCase() const { return case_; }

 private:
  Case case_;
};

}  // namespace rimlo

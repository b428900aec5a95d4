#pragma once
#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// A compositor could not be prepared for a template: the instance is missing or of another
// class, or the screen mask cannot be made. No texts of its own; equal by case.
class TemplateError : public EnumeratedError {
 public:
  enum class Case { cantConfigureTemplate };
  static constexpr ErrorTable<Case, 1> kTable{"TemplateError",
                                              {{Case::cantConfigureTemplate, "cantConfigureTemplate", {}, {}}}};

  explicit TemplateError(Case errorCase) : EnumeratedError(kTable, errorCase), case_(errorCase) {}
  Case errorCase() const { return case_; }
  friend bool operator==(const TemplateError& a, const TemplateError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace rimlo

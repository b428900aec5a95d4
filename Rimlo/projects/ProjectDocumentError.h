#pragma once

#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// Why a project package could not be read or written. Every failure of the project document is
// invalidContent; incompleteRecordingReference is kept for stored reports and never raised.
// Equal by case.
class ProjectDocumentError : public EnumeratedError {
 public:
  enum class Case { invalidContent, incompleteRecordingReference };
  static constexpr ErrorTable<Case, 2> kTable{
      "ProjectDocumentError",
      {
          {Case::invalidContent, "invalidContent", {}, {}},
          {Case::incompleteRecordingReference, "incompleteRecordingReference", {}, {}},
      }};

  explicit ProjectDocumentError(Case errorCase) : EnumeratedError(kTable, errorCase), case_(errorCase) {}
  Case errorCase() const { return case_; }
  friend bool operator==(const ProjectDocumentError& a, const ProjectDocumentError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

// Why a working copy could not be made from a package's movie entry: it is no regular file.
class WorkingCopyError : public EnumeratedError {
 public:
  enum class Case { unsupportedInput };
  static constexpr ErrorTable<Case, 1> kTable{"WorkingCopyError",
                                              {{Case::unsupportedInput, "unsupportedInput", {}, {}}}};

  explicit WorkingCopyError(Case errorCase) : EnumeratedError(kTable, errorCase), case_(errorCase) {}
  Case errorCase() const { return case_; }
  friend bool operator==(const WorkingCopyError& a, const WorkingCopyError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace rimlo

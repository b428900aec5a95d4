#pragma once
#include <stdexcept>
#include <string>

namespace rimlo {

// The kit's internal error. Only the case `internalError` exists so far; it carries a text.
class VidlaneInternalError : public std::runtime_error {
 public:
  enum class Case { internalError };

  static VidlaneInternalError internalError(const std::string& text) {
    return VidlaneInternalError(Case::internalError, text);
  }

  Case errorCase() const { return case_; }
  const std::string& text() const { return text_; }

 private:
  VidlaneInternalError(Case errorCase, const std::string& text)
      : std::runtime_error(text), case_(errorCase), text_(text) {}

  Case case_;
  std::string text_;
};

}  // namespace rimlo

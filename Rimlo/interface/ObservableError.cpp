#include "Rimlo/interface/ObservableError.h"

#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/errors/LocalizedError.h"

namespace rimlo {

void ObservableError::setError(std::exception_ptr error) {
  if (error == error_) return;
  error_ = std::move(error);
  emit changed();
}

std::string ObservableError::localizedDescription(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const LocalizedError& localized) {
    return localized.localizedDescription();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

void ObservableError::report(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    Diagnostics::captureError(exception);
  } catch (...) {
    Diagnostics::captureError("UnknownError", localizedDescription(error));
  }
}

}  // namespace rimlo

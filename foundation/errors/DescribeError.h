#pragma once
#include <exception>
#include <string>

#include "foundation/errors/LocalizedError.h"

namespace rimlo {

// How a log line names a caught error: a localized error's debug description, another exception's
// what(), "an unknown error" for anything else, and `whenNone` for no error at all.
inline std::string describeError(const std::exception_ptr& error, const char* whenNone) {
  if (!error) return whenNone;
  try {
    std::rethrow_exception(error);
  } catch (const LocalizedError& localized) {
    return localized.debugDescription();
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "an unknown error";
  }
}

}  // namespace rimlo

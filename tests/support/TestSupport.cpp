#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace rimlo::test {

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rimlo-test-XXXXXX").string();
  if (char* made = mkdtemp(pattern.data()); made != nullptr) path_ = made;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code error;
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return runMainLoopUntil(condition, timeout);
}

}  // namespace rimlo::test

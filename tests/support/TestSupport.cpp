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

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return runMainLoopUntil(condition, timeout);
}

}  // namespace rimlo::test

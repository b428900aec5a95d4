#include "foundation/files/ResourceDirectory.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace rimlo {

std::filesystem::path resourceDirectory() {
  if (const char* override = std::getenv("RIMLO_RESOURCE_DIR"); override != nullptr && *override != '\0') {
    return override;
  }
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (executable.parent_path() / ".." / "share" / "rimlo").lexically_normal();
}

std::filesystem::path resourcePath(std::string_view name, std::string_view extension) {
  const std::filesystem::path folder = resourceDirectory();
  if (folder.empty()) return {};
  std::filesystem::path path = folder / (std::string(name) + "." + std::string(extension));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  return path;
}

}  // namespace rimlo

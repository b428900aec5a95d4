#pragma once
#include <filesystem>
#include <string_view>

namespace rimlo {

// The folder of the application's resources: the environment variable RIMLO_RESOURCE_DIR when it
// is set and not empty (tests and a developer's runs), else `<folder of the executable>/../share/rimlo`.
// Read on every call; callable from any thread.
std::filesystem::path resourceDirectory();

// The resource `name` with the extension `extension` in that folder, when it exists as a file.
std::filesystem::path resourcePath(std::string_view name, std::string_view extension);

}  // namespace rimlo

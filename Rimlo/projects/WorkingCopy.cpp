#include "Rimlo/projects/WorkingCopy.h"

#include <QStandardPaths>

#include <system_error>

#include "Rimlo/projects/SafeFiles.h"
#include "foundation/files/PrivateFiles.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/ProjectDocument");
  return instance;
}

}  // namespace

std::shared_ptr<const WorkingCopy> WorkingCopy::copying(const std::filesystem::path& source,
                                                        const std::filesystem::path& workingCopiesFolder) {
  if (const auto error = makePrivateFolder(workingCopiesFolder))
    throw std::system_error(error, "mkdir " + workingCopiesFolder.string());
  std::shared_ptr<const WorkingCopy> copy(
      new WorkingCopy(safe_files::makeTemporaryFolder(workingCopiesFolder, "Recording "), kFilename));
  // On failure the half-made copy goes here, and its folder with it.
  safe_files::copyFile(source, copy->fileURL());
  return copy;
}

WorkingCopy::WorkingCopy(std::filesystem::path folder, std::string filename)
    : folder_(std::move(folder)), filename_(std::move(filename)) {}

WorkingCopy::~WorkingCopy() {
  logger().info("Working copy deinitializing, removing data from disk.");
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
  if (error) {
    logger().error("Failed to remove working copy from disk: %{public}@", error.message());
  } else {
    logger().notice("Working copy deinitializing, removed data from disk.");
  }
}

std::filesystem::path WorkingCopy::defaultFolder() {
  const auto cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
  return std::filesystem::path(cache) / "Rimlo" / "WorkingCopies";
}

std::shared_ptr<const MovieAsset> WorkingCopyAsset::make(std::shared_ptr<const WorkingCopy> workingCopy,
                                                         Executor& loads) {
  auto path = workingCopy->fileURL();
  return MovieAsset::atPath(std::move(path), std::move(workingCopy), loads);
}

}  // namespace rimlo

#include "Rimlo/windows/RecordingControl.h"

#include <QStandardPaths>
#include <QUuid>
#include <system_error>

#include "foundation/files/PrivateFiles.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("RecordingControl");
  return instance;
}

class KitRecorder final : public PanelRecorder {
 public:
  explicit KitRecorder(std::shared_ptr<ExternalDeviceRecorder> recorder) : recorder_(std::move(recorder)) {}
  ExternalDeviceRecorder::Status status() const override { return recorder_->status(); }
  Future<void> finish() override { return recorder_->finish(); }
  const std::filesystem::path& outputURL() const override { return recorder_->outputURL(); }

 private:
  std::shared_ptr<ExternalDeviceRecorder> recorder_;
};

}  // namespace

std::shared_ptr<PanelRecorder> RecordingServices::standardRecorder(const ExternalDeviceRef& device,
                                                                   const std::filesystem::path& outputURL,
                                                                   VideoDimensions dimensions,
                                                                   const DeviceRimlo& frame) {
  return std::make_shared<KitRecorder>(ExternalDeviceRecorder::make(device, outputURL, dimensions, frame));
}

std::filesystem::path RecordingServices::defaultRawRecordingsFolder() {
  const auto cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
  return std::filesystem::path(cache) / "Rimlo" / "Recordings";
}

namespace rawrecordings {

std::filesystem::path makeOutputURL(const std::filesystem::path& folder) {
  if (const std::error_code error = makePrivateFolder(folder))
    throw std::system_error(error, "Cannot make the recordings folder " + folder.string());
  const std::string name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".mov";
  return folder / name;
}

int removeStale(const std::filesystem::path& folder, std::filesystem::file_time_type now, std::chrono::hours maxAge) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return 0;
  int removed = 0;
  for (const auto& entry : entries) {
    std::error_code entryError;
    if (entry.path().extension() != ".mov" || !entry.is_regular_file(entryError)) continue;
    const auto written = entry.last_write_time(entryError);
    if (entryError || now - written <= maxAge) continue;
    if (std::filesystem::remove(entry.path(), entryError)) {
      ++removed;
      logger().log("Removed raw recording older than 7 days: %{public}s", entry.path().string());
    } else if (entryError) {
      logger().error("Failed to remove old raw recording %{public}s: %{public}s", entry.path().string(),
                     entryError.message());
    }
  }
  return removed;
}

}  // namespace rawrecordings

}  // namespace rimlo

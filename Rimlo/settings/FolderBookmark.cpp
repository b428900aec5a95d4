#include "Rimlo/settings/FolderBookmark.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "foundation/encoding/BoundedJson.h"

namespace rimlo {

namespace {

std::string quoted(const std::filesystem::path& folder) {
  const auto name = folder.filename().empty() ? folder.string() : folder.filename().string();
  return "\u201c" + name + "\u201d";
}

FolderBookmarkError problemError(FolderBookmark::Problem problem, const std::filesystem::path& folder) {
  switch (problem) {
    case FolderBookmark::Problem::missing:
      return {FolderBookmarkError::Case::missing, quoted(folder) + " does not exist."};
    case FolderBookmark::Problem::notAFolder:
      return {FolderBookmarkError::Case::notAFolder, quoted(folder) + " is not a folder."};
    case FolderBookmark::Problem::notWritable:
    case FolderBookmark::Problem::none:
      break;
  }
  return {FolderBookmarkError::Case::notWritable, "Rimlo may not write into " + quoted(folder) + "."};
}

FolderBookmark::Problem problemOf(const std::filesystem::path& folder, const struct stat* status,
                                  const FolderBookmark::WritableProbe& writable) {
  if (status == nullptr) return FolderBookmark::Problem::missing;
  if (!S_ISDIR(status->st_mode)) return FolderBookmark::Problem::notAFolder;
  if (!writable(folder)) return FolderBookmark::Problem::notWritable;
  return FolderBookmark::Problem::none;
}

[[noreturn]] void damaged(const std::string& reason) {
  throw FolderBookmarkError(FolderBookmarkError::Case::damaged, "The saved folder can\u2019t be read: " + reason);
}

}  // namespace

bool FolderBookmark::isWritable(const std::filesystem::path& folder) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

Bytes FolderBookmark::make(const std::filesystem::path& folder, const WritableProbe& writable) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(folder, error);
  struct stat status {};
  const bool exists = !error && ::stat(canonical.c_str(), &status) == 0;
  const auto problem = problemOf(canonical, exists ? &status : nullptr, writable);
  if (problem != Problem::none) throw problemError(problem, exists ? canonical : folder);
  const nlohmann::json record = {{"version", 1},
                                 {"path", canonical.string()},
                                 {"device", static_cast<std::uint64_t>(status.st_dev)},
                                 {"inode", static_cast<std::uint64_t>(status.st_ino)}};
  const std::string text = record.dump();
  return Bytes(text.begin(), text.end());
}

FolderBookmark::Resolved FolderBookmark::resolve(const Bytes& data, const WritableProbe& writable) {
  nlohmann::json record;
  try {
    record = readBoundedJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                             JsonLimits{kMaxBytes, 1});
  } catch (const JsonReadError& error) {
    damaged(error.what());
  }
  if (!record.is_object()) damaged("not an object");
  const auto version = record.find("version");
  if (version == record.end() || !version->is_number_integer() || *version != 1) damaged("unknown version");
  const auto path = record.find("path");
  if (path == record.end() || !path->is_string()) damaged("no path");
  const std::filesystem::path folder(path->get<std::string>());
  if (!folder.is_absolute()) damaged("the path is not absolute");
  const auto device = record.find("device");
  const auto inode = record.find("inode");
  if (device == record.end() || !device->is_number_unsigned() || inode == record.end() || !inode->is_number_unsigned())
    damaged("no device or inode");

  Resolved resolved{folder};
  struct stat status {};
  const bool exists = ::stat(folder.c_str(), &status) == 0;
  resolved.problem = problemOf(folder, exists ? &status : nullptr, writable);
  resolved.isStale = exists && (static_cast<std::uint64_t>(status.st_dev) != device->get<std::uint64_t>() ||
                                static_cast<std::uint64_t>(status.st_ino) != inode->get<std::uint64_t>());
  return resolved;
}

std::optional<FolderBookmarkError> FolderBookmark::error(const Resolved& resolved) {
  if (resolved.problem == Problem::none) return std::nullopt;
  return problemError(resolved.problem, resolved.folder);
}

}  // namespace rimlo

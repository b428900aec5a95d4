#pragma once
#include <cstdint>
#include <filesystem>

#include "foundation/Bytes.h"

namespace rimlo {

// Where a movie writer's bytes go. Every call either does all of its work or throws
// std::system_error with the operating system's error code (ENOSPC when the disk is full);
// a sink is used by one thread at a time.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // Writes all of `bytes` at `offset`, growing the file as needed.
  virtual void writeAt(std::uint64_t offset, ByteView bytes) = 0;
  // Cuts the file to `size` bytes.
  virtual void truncate(std::uint64_t size) = 0;
  // Returns once everything written is on the disk.
  virtual void sync() = 0;
};

// A new file at a path. Never replaces a file that exists: opening fails with EEXIST, so a
// movie writer cannot destroy a recording by being given its name. The file is closed on
// destruction.
class PosixFileSink final : public FileSink {
 public:
  // Creates the file with `mode` less the umask (a recording is 0600: only its owner reads it);
  // throws std::system_error.
  explicit PosixFileSink(const std::filesystem::path& path, unsigned mode = 0666);
  ~PosixFileSink() override;
  PosixFileSink(const PosixFileSink&) = delete;
  PosixFileSink& operator=(const PosixFileSink&) = delete;

  void writeAt(std::uint64_t offset, ByteView bytes) override;
  void truncate(std::uint64_t size) override;
  void sync() override;

 private:
  int fd_ = -1;
};

// A file in memory, for tests and fuzzing corpora.
class MemoryFileSink final : public FileSink {
 public:
  void writeAt(std::uint64_t offset, ByteView bytes) override;
  void truncate(std::uint64_t size) override;
  void sync() override {}
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace rimlo

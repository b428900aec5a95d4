#include "media/quicktime/FileSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace rimlo {

namespace {
[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

PosixFileSink::PosixFileSink(const std::filesystem::path& path, unsigned mode) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd_ < 0) throwErrno("open");
}

PosixFileSink::~PosixFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void PosixFileSink::writeAt(std::uint64_t offset, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("write");
    }
    // A zero-byte write of a non-empty buffer only happens when the device is full.
    if (written == 0) throw std::system_error(ENOSPC, std::generic_category(), "write");
    done += static_cast<std::size_t>(written);
  }
}

void PosixFileSink::truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throwErrno("truncate");
}

void PosixFileSink::sync() {
  if (::fsync(fd_) != 0) throwErrno("fsync");
}

void MemoryFileSink::writeAt(std::uint64_t offset, ByteView bytes) {
  if (offset + bytes.size() > bytes_.size()) bytes_.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void MemoryFileSink::truncate(std::uint64_t size) {
  bytes_.resize(size);
}

}  // namespace rimlo

/*
 * Creates, copies, replaces and swaps files so that a failure shows up as an exception, with
 * half-written files removed. New contents are written, synced and closed before they count as
 * done; replacement and renaming then sync the target's folder as well, so that the new name also
 * reaches the disk. Failed system calls are thrown as std::system_error naming the call and the
 * path.
 */
#include "Rimlo/projects/SafeFiles.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace rimlo::safe_files {

namespace {

// The default argument reads errno at the call, before building the message could change it, so
// call this directly after the failing system call.
[[noreturn]] void fail(const char* call, const std::filesystem::path& path, int error = errno) {
  throw std::system_error(error, std::generic_category(), std::string(call) + " " + path.string());
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close (a late write error of some file systems) is seen.
  int close() {
    const int result = ::close(fd_);
    // Stops the destructor from closing the number again, which by then may belong to another
    // file.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// write() may take less than it is given: if it takes 4 of 10 bytes, the loop goes on with the
// last 6. An interrupted call is simply repeated.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Tries the cheapest way first: sharing the blocks by a clone, then a copy inside the kernel, then
// a buffer. `done` carries over, so if the kernel copy stops after 1 MiB, the buffer loop goes on
// from there.
void copyContents(int from, int to, off_t size, const std::filesystem::path& target) {
  if (::ioctl(to, FICLONE, from) == 0) return;
  off_t done = 0;
  while (done < size) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(size - done), 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
      fail("copy_file_range", target);
    }
    // Zero means the source ended before `size`, as when it was shortened meanwhile; without this
    // the loop would not end.
    if (copied == 0) break;
    done += copied;
  }
  // Where the kernel cannot copy between these files: through a buffer of our own.
  std::vector<char> buffer(1 << 20);
  // Runs after a full kernel copy too. It then usually reads zero bytes at once, but it also picks
  // up bytes added since the size was taken.
  while (true) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), done);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read", target);
    }
    if (got == 0) break;
    if (::lseek(to, done, SEEK_SET) < 0) fail("lseek", target);
    writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)), target);
    done += got;
  }
}

}  // namespace

std::filesystem::path makeTemporaryFolder(const std::filesystem::path& parent, std::string_view prefix) {
  // mkdtemp overwrites the six X's in this string, so `pattern` holds the real name afterwards.
  // Removing the folder is up to the caller.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
  return pattern;
}

void copyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (from.get() < 0) fail("open", source);
  struct stat status {};
  if (::fstat(from.get(), &status) != 0) fail("fstat", source);
  // Checked on the open descriptor, so the answer concerns the very file that is read, whatever
  // happens to the path.
  if (!S_ISREG(status.st_mode)) fail("open", source, EINVAL);
  // O_EXCL refuses an existing target. This fails before the try block, so the unlink there
  // removes just the file made here.
  FileDescriptor to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (to.get() < 0) fail("open", target);
  try {
    copyContents(from.get(), to.get(), status.st_size, target);
    if (::fsync(to.get()) != 0) fail("fsync", target);
    if (to.close() != 0) fail("close", target);
  } catch (...) {
    ::unlink(target.c_str());
    throw;
  }
}

// The new file is made beside the target because rename() cannot cross file systems. Until the
// rename, readers find the old contents under the target's name. The target needs a folder part,
// since that folder is synced at the end.
void replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  const auto folder = target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.get() < 0) fail("mkstemp", pattern);
  try {
    // mkstemp makes the file 0600; a record is as readable as the files beside it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644.
    if (::fchmod(file.get(), 0666 & ~mask) != 0) fail("fchmod", pattern);
    writeAll(file.get(), bytes, pattern);
    // Synced before the rename, so that after a crash the target's name does not lead to contents
    // that never reached the disk.
    if (::fsync(file.get()) != 0) fail("fsync", pattern);
    if (file.close() != 0) fail("close", pattern);
    if (::rename(pattern.c_str(), target.c_str()) != 0) fail("rename", target);
  } catch (...) {
    ::unlink(pattern.c_str());
    throw;
  }
  // If this throws, the target has already been replaced.
  syncPath(folder);
}

// The kernel tests and renames in one step, so an existing `to` fails with EEXIST and no other
// process can slip in between.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) fail("renameat2", to);
  syncPath(to.parent_path());
}

// Both paths must exist. They trade places in one step, with no moment at which either name is
// absent.
void exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) fail("renameat2", b);
  syncPath(b.parent_path());
}

// Also works on folders, where fsync() writes out the entries, such as a name just changed by
// rename().
void syncPath(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("open", path);
  if (::fsync(fd.get()) != 0) fail("fsync", path);
}

}  // namespace rimlo::safe_files

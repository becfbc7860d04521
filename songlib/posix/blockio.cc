/*
 * Wraps single POSIX calls on descriptors so that a failure comes back as a Status holding errno.
 * Nothing is retried or looped here: a short count or EINTR goes to the caller as it is.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "songlib/blockio_sys.h"

namespace songlib::sys {

namespace {

// The count of a call that gives -1 with errno for a failure.
Result<size_t> Count(ssize_t n, Status (*failed)(int)) {
  if (n < 0) return failed(errno);
  return static_cast<size_t>(n);
}

}  // namespace

// sysconf gives -1 where it cannot tell, and the maximum then yields 4096.
int64_t PageSize() { return std::max<int64_t>(sysconf(_SC_PAGESIZE), 4096); }

Result<int64_t> RegularFileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::ReadFailed(errno);
  // For pipes and devices st_size does not tell how many bytes can be read.
  if (!S_ISREG(st.st_mode)) return Status::NotRegular(FileKind::kOther);
  return static_cast<int64_t>(st.st_size);
}

Result<int64_t> Seek(int fd, int64_t offset, int whence) {
  off_t at = lseek(fd, static_cast<off_t>(offset), whence);
  if (at < 0) return Status::ReadFailed(errno);
  return static_cast<int64_t>(at);
}

Result<size_t> Read(int fd, void* buffer, size_t n) {
  return Count(read(fd, buffer, n), Status::ReadFailed);
}

Result<size_t> Write(int fd, const void* data, size_t n) {
  return Count(write(fd, data, n), Status::WriteFailed);
}

Result<size_t> CopyInKernel(int in_fd, int out_fd, size_t n) {
  // Null offsets make the kernel use and advance both descriptors' own positions. An error on the
  // reading side is reported as a failed write too.
  return Count(copy_file_range(in_fd, nullptr, out_fd, nullptr, n, 0), Status::WriteFailed);
}

}  // namespace songlib::sys

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "songlib/blockio_sys.h"

namespace songlib::sys {

int64_t PageSize() { return std::max<int64_t>(sysconf(_SC_PAGESIZE), 4096); }

int64_t RegularFileSize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t Seek(int fd, int64_t offset, int whence) {
  return lseek(fd, static_cast<off_t>(offset), whence);
}

ssize_t Read(int fd, void* buffer, size_t n) { return read(fd, buffer, n); }

ssize_t Write(int fd, const void* data, size_t n) { return write(fd, data, n); }

ssize_t CopyInKernel(int in_fd, int out_fd, size_t n) {
  return copy_file_range(in_fd, nullptr, out_fd, nullptr, n, 0);
}

}  // namespace songlib::sys

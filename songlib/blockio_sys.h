// The system calls under the block primitives, one file per platform. Each works on a
// descriptor as the programs hold it and reports failure as -1 with errno set.
#ifndef SONGLIB_BLOCKIO_SYS_H_
#define SONGLIB_BLOCKIO_SYS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace songlib::sys {

int64_t PageSize();
// The size of a regular file, or -1 for anything else (a pipe, a terminal).
int64_t RegularFileSize(int fd);
// Moves the file offset as lseek does (SEEK_SET, SEEK_CUR); returns the new offset.
int64_t Seek(int fd, int64_t offset, int whence);
// One read or write as the system gives it: the count, 0 at the end of the input.
ssize_t Read(int fd, void* buffer, size_t n);
ssize_t Write(int fd, const void* data, size_t n);
// A copy of up to n bytes inside the kernel, from and to the two files' offsets: the
// count, or 0 or -1 where the kernel will not copy these files.
ssize_t CopyInKernel(int in_fd, int out_fd, size_t n);

}  // namespace songlib::sys

#endif  // SONGLIB_BLOCKIO_SYS_H_

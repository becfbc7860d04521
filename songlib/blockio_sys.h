// The system calls under the block primitives, one file per platform. Each works on a
// descriptor as the programs hold it. A failure is a Status with the system's reason that
// names no file: kReadFailed for a read or a seek, kWriteFailed for a write.
#ifndef SONGLIB_BLOCKIO_SYS_H_
#define SONGLIB_BLOCKIO_SYS_H_

#include <cstddef>
#include <cstdint>

#include "songlib/status.h"

namespace songlib::sys {

int64_t PageSize();
// The size of a regular file; kNotRegular for anything else (a pipe, a terminal).
Result<int64_t> RegularFileSize(int fd);
// Moves the file offset as lseek does (SEEK_SET, SEEK_CUR); the new offset.
Result<int64_t> Seek(int fd, int64_t offset, int whence);
// One read or write as the system gives it: the count, 0 at the end of the input.
Result<size_t> Read(int fd, void* buffer, size_t n);
Result<size_t> Write(int fd, const void* data, size_t n);
// A copy of up to n bytes inside the kernel, from and to the two files' offsets: the
// count, 0 where the kernel will not copy these files.
Result<size_t> CopyInKernel(int in_fd, int out_fd, size_t n);

}  // namespace songlib::sys

#endif  // SONGLIB_BLOCKIO_SYS_H_

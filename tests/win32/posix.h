// The POSIX calls the tests make that the Windows C run-time lacks, made from its own:
// anonymous files, pipes, reads at an offset, folders made with a mode, symbolic links.
// The Windows build puts this ahead of every test source (tests/CMakeLists.txt), so the
// tests read the same on both systems.
#ifndef TESTS_WIN32_POSIX_H_
#define TESTS_WIN32_POSIX_H_

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

inline constexpr unsigned MFD_CLOEXEC = 1;
inline constexpr int F_SETPIPE_SZ = 1031;

// A file of its own in the temporary folder, removed when it is closed.
int memfd_create(const char* name, unsigned flags);
// Pipes hold a MiB, as the tests make theirs on Linux with F_SETPIPE_SZ.
int pipe(int fds[2]);
// F_SETPIPE_SZ only: the size the pipe has.
int fcntl(int fd, int command, int value);
ssize_t pread(int fd, void* buffer, size_t n, int64_t offset);
ssize_t pwrite(int fd, const void* data, size_t n, int64_t offset);
int mkdir(const char* path, int mode);
int lstat(const char* path, struct stat* st);
int symlink(const char* target, const char* link);

#endif  // TESTS_WIN32_POSIX_H_

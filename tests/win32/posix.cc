/*
 * Builds the POSIX calls from the C run-time's descriptors and the wide Win32 functions, with
 * paths taken as UTF-8 and files and pipes opened in binary mode.
 */
#include "posix.h"

#include <windows.h>

#include <cerrno>
#include <string>

namespace {

constexpr unsigned kPipeSize = 1u << 20;

// The length -1 makes n count the closing zero, which the resize drops: "ab" gives n = 3 and a
// result of 2. A failed conversion gives n = 0 and an empty string.
std::wstring Wide(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int memfd_create(const char* /*name*/, unsigned /*flags*/) {
  wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
  // GetTempFileNameW with 0 creates the file itself, so the open below needs no _O_CREAT.
  if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"mem", 0, path)) return -1;
  return _wopen(path, _O_RDWR | _O_BINARY | _O_TEMPORARY);
}

int pipe(int fds[2]) { return _pipe(fds, kPipeSize, _O_BINARY); }

int fcntl(int /*fd*/, int command, int /*value*/) {
  if (command == F_SETPIPE_SZ) return static_cast<int>(kPipeSize);
  errno = EINVAL;
  return -1;
}

// Moves the descriptor's position and puts it back, also after a failed read. A descriptor that
// cannot seek gives -1.
ssize_t pread(int fd, void* buffer, size_t n, int64_t offset) {
  int64_t was = _lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  int got = _read(fd, buffer, static_cast<unsigned>(n));
  _lseeki64(fd, was, SEEK_SET);
  return got;
}

ssize_t pwrite(int fd, const void* data, size_t n, int64_t offset) {
  int64_t was = _lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  int put = _write(fd, data, static_cast<unsigned>(n));
  _lseeki64(fd, was, SEEK_SET);
  return put;
}

int mkdir(const char* path, int /*mode*/) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : -1;
}

int lstat(const char* path, struct stat* st) { return stat(path, st); }

// CreateSymbolicLinkW takes the link first and the target second, the reverse of symlink.
int symlink(const char* target, const char* link) {
  return CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
             ? 0
             : -1;
}

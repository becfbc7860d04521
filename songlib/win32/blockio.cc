#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "songlib/blockio_sys.h"
#include "songlib/win32/platform.h"

namespace songlib::sys {

using win32::HandleOf;

namespace {

// One call moves at most this much: ReadFile and WriteFile count in 32 bits.
constexpr size_t kMaxPiece = 1u << 30;

bool Bad(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) return false;
  errno = EBADF;
  return true;
}

}  // namespace

int64_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max<int64_t>(info.dwPageSize, 4096);
}

int64_t RegularFileSize(int fd) {
  HANDLE handle = HandleOf(fd);
  LARGE_INTEGER size;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle, &size))
    return -1;
  return size.QuadPart;
}

int64_t Seek(int fd, int64_t offset, int whence) {
  HANDLE handle = HandleOf(fd);
  if (Bad(handle)) return -1;
  // A pipe or a console has no position; SetFilePointerEx would not say so.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    errno = ESPIPE;
    return -1;
  }
  LARGE_INTEGER distance, now;
  distance.QuadPart = offset;
  DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_END ? FILE_END : FILE_CURRENT;
  if (!SetFilePointerEx(handle, distance, &now, method)) {
    win32::TakeLastError();
    return -1;
  }
  return now.QuadPart;
}

ssize_t Read(int fd, void* buffer, size_t n) {
  HANDLE handle = HandleOf(fd);
  if (Bad(handle)) return -1;
  DWORD got = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min(n, kMaxPiece)), &got, nullptr)) {
    // The writer of a pipe has closed it: the end of the input.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
    win32::TakeLastError();
    return -1;
  }
  return static_cast<ssize_t>(got);
}

ssize_t Write(int fd, const void* data, size_t n) {
  HANDLE handle = HandleOf(fd);
  if (Bad(handle)) return -1;
  DWORD put = 0;
  if (!WriteFile(handle, data, static_cast<DWORD>(std::min(n, kMaxPiece)), &put, nullptr)) {
    win32::TakeLastError();
    return -1;
  }
  return static_cast<ssize_t>(put);
}

// Windows copies whole files only; blocks go through the buffer.
ssize_t CopyInKernel(int /*in_fd*/, int /*out_fd*/, size_t /*n*/) { return 0; }

}  // namespace songlib::sys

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

}  // namespace

int64_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max<int64_t>(info.dwPageSize, 4096);
}

Result<int64_t> RegularFileSize(int fd) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return Status::ReadFailed(EBADF);
  if (GetFileType(handle) != FILE_TYPE_DISK) return Status::NotRegular(FileKind::kOther);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return Status::ReadFailed(win32::TakeLastError());
  return static_cast<int64_t>(size.QuadPart);
}

Result<int64_t> Seek(int fd, int64_t offset, int whence) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return Status::ReadFailed(EBADF);
  // A pipe or a console has no position; SetFilePointerEx would not say so.
  if (GetFileType(handle) != FILE_TYPE_DISK) return Status::ReadFailed(ESPIPE);
  LARGE_INTEGER distance, now;
  distance.QuadPart = offset;
  DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_END ? FILE_END : FILE_CURRENT;
  if (!SetFilePointerEx(handle, distance, &now, method))
    return Status::ReadFailed(win32::TakeLastError());
  return static_cast<int64_t>(now.QuadPart);
}

Result<size_t> Read(int fd, void* buffer, size_t n) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return Status::ReadFailed(EBADF);
  DWORD got = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min(n, kMaxPiece)), &got, nullptr)) {
    // The writer of a pipe has closed it: the end of the input.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return Status::ReadFailed(win32::TakeLastError());
  }
  return static_cast<size_t>(got);
}

Result<size_t> Write(int fd, const void* data, size_t n) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return Status::WriteFailed(EBADF);
  DWORD put = 0;
  if (!WriteFile(handle, data, static_cast<DWORD>(std::min(n, kMaxPiece)), &put, nullptr))
    return Status::WriteFailed(win32::TakeLastError());
  return static_cast<size_t>(put);
}

// Windows copies whole files only; blocks go through the buffer.
Result<size_t> CopyInKernel(int /*in_fd*/, int /*out_fd*/, size_t /*n*/) { return size_t{0}; }

}  // namespace songlib::sys

/*
 * Translates between the Windows API and the UTF-8 names, errno values and C descriptors used by
 * the rest of the library. The text functions measure first and convert second; the error
 * functions fold many system codes into few errno values; the handle functions cross between the
 * two kinds of file reference and settle who closes them.
 */
#include "songlib/platform_win32.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace songlib::win32 {

std::wstring Wide(std::string_view utf8) {
  // The system call treats a length of zero as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The first call, without a buffer, only counts UTF-16 units. As the length is given, no
  // terminator is counted or needed. With no flags set, malformed bytes become replacement
  // characters instead of failing the call.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_DELETE_PENDING:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_TOO_MANY_LINKS:
      return EMLINK;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      // A failing disk, card reader or network drive, and whatever else the system says.
      return EIO;
  }
}

int TakeLastError() {
  // Call this straight after the failed system call, as another call in between may overwrite the
  // thread's last error.
  errno = ErrnoOf(GetLastError());
  return errno;
}

HANDLE HandleOf(int fd) {
  // The C runtime treats a negative descriptor as an invalid parameter, which by default ends the
  // process.
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int DescriptorOf(HANDLE handle, int flags) {
  // Binary mode keeps the runtime from turning "\n" into "\r\n" or taking Ctrl-Z as the end of
  // input.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    // The handle is used up either way, so a caller must not close it after a failure. errno is
    // set last, so that closing cannot change it.
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  // GetConsoleMode succeeds for console handles only, which tells them from files, pipes and the
  // null device; the mode itself is not used.
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace songlib::win32

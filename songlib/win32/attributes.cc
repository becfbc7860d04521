// The attributes a Windows file shows in Explorer that a file taking its place keeps. The
// read-only one is not among them, as a read-only file is never replaced. Windows gives a
// new file the folder's inherited permissions and makes whoever creates it its owner.
#include "songlib/attributes.h"

#include <windows.h>

#include "songlib/win32/platform.h"

namespace songlib {

namespace {

constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD AttributesOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return 0;
  return info.dwFileAttributes & kKeptAttributes;
}

}  // namespace

// Best effort, as a file system may keep none of them.
Status CarryAttributes(int from_fd, int to_fd, bool /*copy_owner*/) {
  DWORD attributes = AttributesOf(win32::HandleOf(from_fd));
  if (attributes == 0) return {};
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes | FILE_ATTRIBUTE_ARCHIVE;
  SetFileInformationByHandle(win32::HandleOf(to_fd), FileBasicInfo, &info, sizeof info);
  return {};
}

}  // namespace songlib

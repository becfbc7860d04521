// What the Windows files of the song library share: names and texts between the programs'
// UTF-8 and the system's UTF-16, the system's errors as the errno values the messages
// and the shared code know, and the handles behind descriptors.
#ifndef SONGLIB_PLATFORM_WIN32_H_
#define SONGLIB_PLATFORM_WIN32_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace songlib::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The errno value that tells the same as a system error.
int ErrnoOf(DWORD error);
// errno set from GetLastError(), and returned.
int TakeLastError();

// The handle of a descriptor, or INVALID_HANDLE_VALUE.
HANDLE HandleOf(int fd);
// A descriptor for `handle`, which it then owns; -1 (and the handle closed) where none is free.
int DescriptorOf(HANDLE handle, int flags);
bool IsConsole(HANDLE handle);

}  // namespace songlib::win32

#endif  // SONGLIB_PLATFORM_WIN32_H_

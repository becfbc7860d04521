// What the Windows files of the song library share: names and texts between the programs'
// UTF-8 and the system's UTF-16, the system's errors as the errno values the messages
// and the shared code know, and the handles behind descriptors.
#ifndef SONGLIB_WIN32_PLATFORM_H_
#define SONGLIB_WIN32_PLATFORM_H_

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "songlib/files.h"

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

// Whether the system takes `path` for a device rather than a file, as it reads the name:
// CON, NUL, AUX, PRN, COM1 to COM9 and LPT1 to LPT9 (in any folder, and before Windows 11
// with any extension, "COM1.SNG" too), and a "\\.\" name such as "\\.\COM12". Told
// without opening it: opening a serial port takes it, and reading it waits for its input.
bool NamesADevice(const std::wstring& path);

// The program's name and arguments from a command line, in UTF-8, split as
// CommandLineToArgvW splits it. An argument with "*" or "?" in its last component and no
// quotes stands for the names of the files it matches, sorted, the folder in front as
// given; one that matches none stays as it is. So the C run-time expands wildcards, which
// cmd leaves to the program. With `one_file_each`, a pattern that matches more than one
// file stays as it is too, and is told in `ambiguous` with the names it matched.
struct CommandLine {
  std::vector<std::string> arguments;
  std::vector<AmbiguousArgument> ambiguous;
};
CommandLine Arguments(std::wstring_view command_line, bool one_file_each = false);

}  // namespace songlib::win32

#endif  // SONGLIB_WIN32_PLATFORM_H_

// windows.h first: the other Windows headers build on its definitions.
// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include "songlib/files.h"

#include <cerrno>
#include <map>
#include <vector>

#include "songlib/codesets.h"
#include "songlib/win32/platform.h"

namespace songlib {

using win32::HandleOf;
using win32::Utf8;
using win32::Wide;

namespace {

FileKind KindOfPath(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::kDirectory : FileKind::kRegular;
}

FileKind KindOfHandle(HANDLE handle) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return FileKind::kRegular;
    case FILE_TYPE_CHAR:
      return FileKind::kDevice;  // CON, NUL, COM1 and their kin
    case FILE_TYPE_PIPE:
      return FileKind::kFifo;
    default:
      return FileKind::kOther;
  }
}

std::optional<FileId> IdOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info))
    return std::nullopt;
  return FileId{
      info.dwVolumeSerialNumber,
      static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
      static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow),
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY), info.nNumberOfLinks};
}

// Ctrl-C and Ctrl-Break end the program with STATUS_CONTROL_C_EXIT, as Windows' own
// handler does and as a script expects of an interrupted program; Wine's ends it with 0,
// which would say the work was done. Installed first, it is asked last: a handler that a
// run installs later (the one that removes the temporary file) has had its turn.
BOOL WINAPI EndOnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // At once: the program's other thread is stopped wherever it was, and what it held open
  // (the folder's lock) closes with the process.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// The name each descriptor OpenForReading gave was opened by, and where one that was let go
// of for a while stood: which file it read, and its offset.
struct Released {
  FileId id;
  int64_t offset = 0;
};
std::map<int, std::string>& OpenedNames() {
  static std::map<int, std::string> names;
  return names;
}
std::map<int, Released>& LetGoFiles() {
  static std::map<int, Released> files;
  return files;
}

HANDLE OpenShared(const std::wstring& path) {
  // Others may read the file while it is read, and rename it (as the run's own commit
  // does), but not write it.
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

OpenedFile OpenForReading(const std::string& path, OpenMode mode) {
  OpenedFile file;
  const std::wstring wide = Wide(path);
  // A device is never opened, not even as a track file, which may otherwise be any file:
  // COM1 would be held, and read until its line brings something, and NUL would pass for
  // an empty file.
  if (win32::NamesADevice(wide)) {
    file.kind = FileKind::kDevice;
    file.status = Status::NotRegular(file.kind).In(path);
    return file;
  }
  HANDLE handle = OpenShared(wide);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    int err = win32::TakeLastError();
    // Opened elsewhere without sharing its reading: the system's "access denied" would send
    // the user after the file's permissions.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      file.kind = FileKind::kRegular;
      file.status = Status::HeldOpen().In(path);
      return file;
    }
    // Windows opens no folder for reading; say what stands there rather than "missing".
    file.kind = KindOfPath(wide);
    if (file.kind == FileKind::kDirectory) {
      file.status = mode == OpenMode::kAnyFile ? Status::ReadFailed(EISDIR).In(path)
                                               : Status::NotRegular(file.kind).In(path);
    } else if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) {
      file.status = Status::Missing(err).In(path);
    } else {
      file.status = Status::ReadFailed(err).In(path);
    }
    return file;
  }
  file.kind = KindOfHandle(handle);
  if (mode == OpenMode::kRegularOnly && file.kind != FileKind::kRegular) {
    CloseHandle(handle);
    file.status = Status::NotRegular(file.kind).In(path);
    return file;
  }
  // CON and CONIN$ read the keyboard: a name is never taken for the user's typing, which
  // would be read as the file before any prompt.
  if (file.kind == FileKind::kDevice && win32::IsConsole(handle)) {
    CloseHandle(handle);
    file.status = Status::ReadFailed(EPERM).In(path);
    return file;
  }
  file.fd = win32::DescriptorOf(handle, _O_RDONLY);
  if (file.fd < 0) file.status = Status::ReadFailed(errno).In(path);
  if (file.fd >= 0) OpenedNames()[file.fd] = path;
  return file;
}

void CloseFile(int fd) {
  if (fd < 0) return;
  OpenedNames().erase(fd);
  LetGoFiles().erase(fd);
  _close(fd);
}

// The descriptor stays, on NUL, so that no other file takes its number meanwhile.
void LetGoForNow(int fd) {
  if (!OpenedNames().contains(fd) || LetGoFiles().contains(fd)) return;
  Result<FileId> id = IdOf(fd);
  const int64_t offset = _lseeki64(fd, 0, SEEK_CUR);
  if (!id.ok() || offset < 0) return;
  const int null = _wopen(L"NUL", _O_RDONLY | _O_BINARY);
  if (null < 0) return;
  _dup2(null, fd);
  _close(null);
  LetGoFiles()[fd] = {*id, offset};
}

Status TakeBack(int fd) {
  auto let_go = LetGoFiles().find(fd);
  if (let_go == LetGoFiles().end()) return {};
  const std::string& name = OpenedNames()[fd];
  const Released was = let_go->second;
  LetGoFiles().erase(let_go);
  HANDLE handle = OpenShared(Wide(name));
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
      return Status::HeldOpen().In(name);
    const int err = win32::TakeLastError();
    return (err == ENOENT ? Status::Changed() : Status::ReadFailed(err)).In(name);
  }
  const int again = win32::DescriptorOf(handle, _O_RDONLY);
  if (again < 0) return Status::ReadFailed(errno).In(name);
  Result<FileId> now = IdOf(again);
  if (!now.ok() || !SameFile(*now, was.id) || _lseeki64(again, was.offset, SEEK_SET) < 0) {
    _close(again);
    return Status::Changed().In(name);
  }
  _dup2(again, fd);
  _close(again);
  return {};
}

Result<FileId> IdOf(int fd) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return Status::ReadFailed(EBADF);
  std::optional<FileId> id = IdOfHandle(handle);
  if (!id) return Status::ReadFailed(win32::TakeLastError());
  return *id;
}

Result<FileId> IdOfPath(const std::string& path) {
  HANDLE handle = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int err = win32::TakeLastError();
    return (err == ENOENT || err == ENOTDIR ? Status::Missing(err) : Status::ReadFailed(err))
        .In(path);
  }
  std::optional<FileId> id = IdOfHandle(handle);
  const int err = id ? 0 : win32::TakeLastError();
  CloseHandle(handle);
  if (!id) return Status::ReadFailed(err).In(path);
  return *id;
}

Status WriteAccess(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  int err = 0;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) err = win32::ErrnoOf(error);
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    err = EISDIR;
  } else if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
             (attributes & FILE_ATTRIBUTE_READONLY)) {
    // A link is replaced, not written through; the read-only attribute is how Windows
    // users write-protect a file.
    err = EACCES;
  }
  return err == 0 ? Status() : Status::CannotOpen(err).In(path);
}

bool WriteProtected(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         (attributes & FILE_ATTRIBUTE_READONLY);
}

std::string ResolveLinks(const std::string& path) {
  const std::wstring wide = Wide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return path;
  // Opened through the links, the file tells its own path.
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::wstring final(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(handle);
  if (n == 0 || n >= final.size()) return path;
  final.resize(n);
  // "\\?\C:\songs\b.SNG" and "\\?\UNC\server\share\b.SNG", as other programs spell them,
  // where the shorter form still fits the system's old limit.
  if (final.size() < MAX_PATH + 4) {
    if (final.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + Utf8(final.substr(8));
    if (final.starts_with(L"\\\\?\\")) return Utf8(final.substr(4));
  }
  return Utf8(final);
}

size_t LastComponentStart(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) return slash + 1;
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

std::string_view OldSystemPrefix(std::string_view name, size_t bytes) {
  size_t at = 0, counted = 0;
  while (at < name.size()) {
    size_t length = Utf8CharacterLength(name.substr(at));
    std::wstring wide = Wide(name.substr(at, length));
    // A character code page 932 has no bytes for counts as the one "?" it becomes; a byte
    // that is no UTF-8 counts as one byte.
    int width = length == 1
                    ? 1
                    : WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    if (counted + static_cast<size_t>(width) > bytes) break;
    counted += static_cast<size_t>(width);
    at += length;
  }
  return name.substr(0, at);
}

std::string StoredName(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  FindClose(search);
  return path.substr(0, LastComponentStart(path)) + Utf8(found.cFileName);
}

std::vector<AmbiguousArgument> TakeArguments(int& argc, char**& argv, bool one_file_each) {
  static win32::CommandLine taken;
  static std::vector<char*> pointers;
  const wchar_t* line = GetCommandLineW();
  if (!line || !*line) return {};
  taken = win32::Arguments(line, one_file_each);
  for (std::string& argument : taken.arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(taken.arguments.size());
  argv = pointers.data();
  return taken.ambiguous;
}

void PrepareProcess(bool /*writes_files*/) {
  // A program started without standard handles (from a window, say) has descriptors 0 to
  // 2 on nothing; they are put on NUL so that no file the program opens takes their place.
  // The outputs are opened for reading only: what is written there fails, and is told as
  // a closed output (console_win32.cc), where NUL would take it and call it a success.
  for (int fd = 0; fd <= 2; ++fd) {
    if (HandleOf(fd) != INVALID_HANDLE_VALUE && _get_osfhandle(fd) != -2) continue;
    int null = _wopen(L"NUL", _O_RDONLY | _O_BINARY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
  // A card reader without a card, or a drive that is gone, answers with an error the
  // program reports rather than a dialog box. There is no signal for a closed pipe to
  // turn off: a write to one fails, which the program reports.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(EndOnControl, TRUE);
}

}  // namespace songlib

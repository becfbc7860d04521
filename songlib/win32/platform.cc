#include "songlib/win32/platform.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace songlib::win32 {

namespace {

struct Word {
  std::wstring text;
  bool quoted = false;  // some of it stood in quotes
};

bool Blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The words of a command line by CommandLineToArgvW's rules: the program's name ends at
// a blank or its closing quote and knows no escapes; then 2n backslashes and a quote are n
// backslashes and a quote that opens or closes, 2n+1 backslashes and a quote are n and a
// quote in the text, and inside quotes the third quote of a run of them is one in the text.
std::vector<Word> Split(std::wstring_view line) {
  std::vector<Word> words(1);
  size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    words[0].quoted = true;
    for (++i; i < line.size() && line[i] != L'"';) words[0].text += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !Blank(line[i])) words[0].text += line[i++];
  }
  while (i < line.size() && Blank(line[i])) ++i;
  if (i == line.size()) return words;
  words.emplace_back();
  int quotes = 0;
  size_t backslashes = 0;
  while (i < line.size()) {
    Word& word = words.back();
    const wchar_t c = line[i];
    if (Blank(c) && quotes == 0) {
      while (i < line.size() && Blank(line[i])) ++i;
      if (i < line.size()) words.emplace_back();
      backslashes = 0;
    } else if (c == L'\\') {
      word.text += c;
      ++backslashes;
      ++i;
    } else if (c == L'"') {
      word.text.resize(word.text.size() - backslashes / 2);
      if (backslashes % 2 == 0) {
        word.quoted = true;
        ++quotes;
      } else {
        word.text.back() = L'"';
      }
      backslashes = 0;
      for (++i; i < line.size() && line[i] == L'"'; ++i) {
        if (++quotes == 3) {
          word.text += L'"';
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    } else {
      word.text += c;
      backslashes = 0;
      ++i;
    }
  }
  return words;
}

bool SameLetter(wchar_t a, wchar_t b) {
  return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// Whether `name` matches `pattern`, "*" any run of characters, "?" one, in any case.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
  size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || SameLetter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// The names `pattern` matches in its folder. The system's own search is not the test: it
// also matches short 8.3 names ("*.SNG" finding "a.sngx" as A~1.SNG). As there, a pattern
// that ends in ".*" takes names without an extension too ("*.*" is every name), and one
// that ends in a lone "." takes only those ("*." is every name without a dot).
std::vector<std::wstring> Expand(const std::wstring& pattern) {
  size_t folder = pattern.find_last_of(L"/\\");
  if (folder != std::wstring::npos) {
    ++folder;
  } else {
    folder = pattern.size() >= 2 && pattern[1] == L':' ? 2 : 0;
  }
  const std::wstring_view last = std::wstring_view(pattern).substr(folder);
  std::vector<std::wstring> names;
  if (pattern.find_first_of(L"*?") < folder) return names;
  const bool no_extension = last.size() > 1 && last.ends_with(L'.') && !last.ends_with(L"..");
  // Every name of the folder is looked at where the pattern asks for none with a dot.
  const std::wstring search_for =
      no_extension ? pattern.substr(0, pattern.size() - 1) + L"*" : pattern;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(search_for.c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool matches =
        no_extension ? name.find(L'.') == std::wstring_view::npos &&
                           Matches(last.substr(0, last.size() - 1), name)
                     : Matches(last, name) || (last.ends_with(L".*") &&
                                               Matches(last.substr(0, last.size() - 2), name));
    if (matches) names.push_back(pattern.substr(0, folder) + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    int order = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                     static_cast<int>(b.size()), TRUE);
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
  });
  return names;
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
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

CommandLine Arguments(std::wstring_view command_line, bool one_file_each) {
  CommandLine line;
  bool program = true;
  for (const Word& word : Split(command_line)) {
    std::vector<std::wstring> names;
    if (!program && !word.quoted && word.text.find_first_of(L"*?") != std::wstring::npos)
      names = Expand(word.text);
    // Taking the first would act on a file the user may not have meant, and more than one
    // would move the arguments after them along.
    if (one_file_each && names.size() > 1) {
      AmbiguousArgument ambiguous{Utf8(word.text), {}};
      for (const std::wstring& name : names) ambiguous.matches.push_back(Utf8(name));
      line.ambiguous.push_back(std::move(ambiguous));
      names.clear();
    }
    if (names.empty()) names.push_back(word.text);
    for (const std::wstring& name : names) line.arguments.push_back(Utf8(name));
    program = false;
  }
  return line;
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
  errno = ErrnoOf(GetLastError());
  return errno;
}

HANDLE HandleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int DescriptorOf(HANDLE handle, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

bool NamesADevice(const std::wstring& path) {
  // The system's own reading of the name: a device's full path is "\\.\NAME", which it
  // gives without looking at any disk.
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return false;
  full.resize(n);
  constexpr std::wstring_view kDevices = L"\\\\.\\";
  if (!full.starts_with(kDevices)) return false;
  // "\\.\C:\songs\a.SNG" is a file reached through the device's namespace.
  return full.find(L'\\', kDevices.size()) == std::wstring::npos;
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace songlib::win32

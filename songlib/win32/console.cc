#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "songlib/codesets.h"
#include "songlib/console_sys.h"
#include "songlib/win32/platform.h"

namespace songlib::sys {

using win32::HandleOf;

namespace {

// A descriptor in text mode, as the C run-time opens the standard streams, ends its
// lines in CR LF, as DOS text streams wrote them; one opened in binary mode takes the
// bytes as they are.
bool TextMode(int fd) {
  int mode = _setmode(fd, _O_BINARY);
  if (mode == -1) return false;
  _setmode(fd, mode);
  return (mode & _O_BINARY) == 0;
}

// A line feed byte is never part of a Shift_JIS or UTF-8 character: each one ends a line.
std::string WithLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

UINT CodePageOf(const TextCodec& codec) {
  switch (codec.mode()) {
    case TextCodec::Mode::kCp932:
      return 932;
    case TextCodec::Mode::kUtf8:
      return CP_UTF8;
    case TextCodec::Mode::kOther:
      break;
  }
  UINT cp = LookUpCodeset(codec.codeset()).code_page;
  return cp != 0 ? cp : CP_UTF8;
}

Status WriteBytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(handle, bytes.data(), want, &put, nullptr)) {
      const DWORD error = GetLastError();
      // A device that may not be written is the null device opened for reading that the
      // start-up puts where an output was missing: the output is closed, as EBADF says.
      if (error == ERROR_ACCESS_DENIED && GetFileType(handle) == FILE_TYPE_CHAR)
        return Status::WriteFailed(EBADF);
      return Status::WriteFailed(win32::ErrnoOf(error));
    }
    if (put == 0) return Status::WriteFailed(EIO);
    bytes.remove_prefix(put);
  }
  return {};
}

// A console that shows another code page than 932 is given the text as Unicode, which it
// shows whatever its code page.
Status WriteWide(HANDLE handle, std::wstring_view text) {
  while (!text.empty()) {
    size_t piece = std::min<size_t>(text.size(), 8192);
    // A surrogate pair stays in one piece.
    if (piece < text.size() && IS_HIGH_SURROGATE(text[piece - 1])) --piece;
    DWORD put = 0;
    if (!WriteConsoleW(handle, text.data(), static_cast<DWORD>(piece), &put, nullptr))
      return Status::WriteFailed(win32::ErrnoOf(GetLastError()));
    if (put == 0) return Status::WriteFailed(EIO);
    text.remove_prefix(put);
  }
  return {};
}

}  // namespace

Status WriteText(int fd, std::string_view bytes, const TextCodec& codec) {
  if (bytes.empty()) return {};
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return Status::WriteFailed(EBADF);
  const std::string text = TextMode(fd) ? WithLineEnds(bytes) : std::string(bytes);
  if (!win32::IsConsole(handle) ||
      (codec.mode() == TextCodec::Mode::kCp932 && GetConsoleOutputCP() == 932))
    return WriteBytes(handle, text);
  const UINT cp = CodePageOf(codec);
  int n = MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return WriteWide(handle, wide);
}

int ReadReplyLine(int fd) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  if (win32::IsConsole(handle)) {
    // The whole line the console hands over, so the rest of it does not fall through.
    wchar_t line[4096];
    DWORD got = 0;
    if (!ReadConsoleW(handle, line, 4096, &got, nullptr) || got == 0) {
      // Ctrl-C ends the read with nothing while the control handler, on a thread of its
      // own, ends the program: given the time to, so that it ends as on Ctrl-C and not as
      // on a closed input.
      if (GetLastError() == ERROR_OPERATION_ABORTED) Sleep(2000);
      return -1;
    }
    // Ctrl-Z at the start of a line is the console's end of input.
    if (line[0] == 0x1A) return -1;
    std::string first = win32::Utf8(std::wstring_view(line, 1));
    return first.empty() ? -1 : static_cast<unsigned char>(first[0]);
  }
  // A byte at a time: a reply is a few bytes, and nothing behind its line is taken. A
  // line is no longer than the console's, so input without line ends ends too.
  int first = -1;
  for (int taken = 0; taken < 4096; ++taken) {
    char c;
    DWORD got = 0;
    if (!ReadFile(handle, &c, 1, &got, nullptr) || got == 0) return first;
    if (first < 0) first = static_cast<unsigned char>(c);
    if (c == '\n') return first;
  }
  return first;
}

const char* DirectoryWord() { return "フォルダー"; }

// Every move returns once it is on disk.
PlatformHelp HelpOfPlatform() {
  return {.environment =
              "\n"
              "表示の文字コードは、コンソールのコードページに従います。\n",
          .unconfirmed_status = false};
}

}  // namespace songlib::sys

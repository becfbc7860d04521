// The parts of the test helpers that make Windows calls. The tests run under Wine
// (tests/windows.cmake) with a console, and with UTF-8 as the ANSI code page, so that the
// C run-time's calls take the tests' UTF-8 names as they are; each program run gets the
// code page its "locale" stands for.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "songlib/win32/platform.h"
#include "tests/scratch.h"

namespace testing_support {

namespace {

using songlib::win32::Utf8;
using songlib::win32::Wide;

// One argument as CommandLineToArgvW takes it back.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

bool ShiftJis(const std::string& locale) {
  return locale.find("SJIS") != std::string::npos || locale.find("932") != std::string::npos;
}

// The console code page a run's "locale" stands for: 932 for Shift_JIS, nnn for a codeset
// "CPnnn"; 0 for any other, which runs without a console.
UINT ConsoleCodePage(const std::string& locale) {
  if (ShiftJis(locale)) return 932;
  size_t at = locale.find(".CP");
  return at == std::string::npos ? 0 : static_cast<UINT>(std::stoul(locale.substr(at + 3)));
}

// The test program's console, set to the code page of a run that shares it; any other
// run starts without a console and writes the ANSI code page, which is UTF-8. Wine has no
// other way to give a run a code page of its own: a process started from a Windows one
// keeps the locale of the first.
bool ConsoleShows(UINT cp) {
  return GetConsoleOutputCP() != 0 && SetConsoleOutputCP(cp) && SetConsoleCP(cp);
}

void Drain(HANDLE pipe, std::string* sink) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink->append(buf, n);
  CloseHandle(pipe);
}

// The programs end their lines in CR LF; the tests compare lines as on Linux, once every
// line end is seen to be one.
std::string Lines(const std::string& text, const char* stream) {
  std::string out;
  bool bare = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) bare = true;
    out += text[i];
  }
  if (bare) ADD_FAILURE() << "a line on standard " << stream << " ends without CR:\n" << text;
  return out;
}

// Handles are inherited by every process started while they may be: one start at a time,
// so that no run keeps another's pipes open.
std::mutex starting;

}  // namespace

ScratchDir::ScratchDir() {
  static std::atomic<int> count{0};
  if (GetACP() != CP_UTF8)
    ADD_FAILURE() << "the tests name files in UTF-8 and need the ANSI code page 65001, not "
                  << GetACP() << "; see tests/windows.cmake";
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring base(temp, n);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring dir = base + L"songtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(count++);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      path_ = Utf8(dir);
      for (char& c : path_)
        if (c == '\\') c = '/';
      return;
    }
  }
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  if (options.file_size_limit >= 0) ADD_FAILURE() << "Windows sets no limit on a file's size";
  std::wstring command = L"\"" + Wide(program) + L"\"";
  for (const std::string& a : args) command += L" " + Quoted(Wide(a));
  std::wstring cwd = Wide(options.cwd);
  const UINT code_page = ConsoleCodePage(options.locale);
  const bool on_console = code_page != 0;
  if (on_console && !ConsoleShows(code_page))
    ADD_FAILURE() << "no console to run in " << options.locale << "; see tests/windows.cmake";

  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(&in_read, &in_write, nullptr, 0) ||
      !CreatePipe(&out_read, &out_write, nullptr, 0) ||
      !CreatePipe(&err_read, &err_write, nullptr, 0))
    return {};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  BOOL started;
  {
    std::lock_guard<std::mutex> one_at_a_time(starting);
    for (HANDLE h : {in_read, out_write, err_write})
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // No program name: the first word of the command line is found as a user's would be,
    // ".exe" added, and the program sees it as its argv[0].
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                             on_console ? 0 : DETACHED_PROCESS, nullptr,
                             cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
    for (HANDLE h : {in_read, out_write, err_write}) CloseHandle(h);
  }
  RunResult result;
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
    for (HANDLE h : {in_write, out_read, err_read}) CloseHandle(h);
    return result;
  }
  std::thread out_reader(Drain, out_read, &result.out);
  std::thread err_reader(Drain, err_read, &result.err);
  DWORD written;
  if (!options.input.empty())
    ::WriteFile(in_write, options.input.data(), static_cast<DWORD>(options.input.size()), &written,
                nullptr);
  CloseHandle(in_write);
  DWORD wait = INFINITE;
  if (options.kill_after.count() >= 0)
    wait = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(options.kill_after).count());
  if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 128 + 9);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  result.status = static_cast<int>(code);
  result.out = Lines(result.out, "output");
  result.err = Lines(result.err, "error");
  return result;
}

bool HasLocale(const std::string& name) {
  return ConsoleCodePage(name) == 0 || ConsoleShows(ConsoleCodePage(name));
}

std::string Convert(const std::string& utf8, const std::string& codeset) {
  UINT code_page = codeset == "CP932" || codeset == "SHIFT_JIS" ? 932
                   : codeset == "EUC-JP"                        ? 20932
                   : codeset == "UTF-8"                         ? CP_UTF8
                                                                : 0;
  if (code_page == 0) {
    ADD_FAILURE() << "no code page for " << codeset;
    return "";
  }
  const std::wstring wide = Wide(utf8);
  int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The tools the tests look for are the Linux system's.
std::string FindProgram(const std::string&) { return ""; }

const std::string& StracePath() {
  static const std::string none;
  return none;
}

std::string Missing(Need need) {
  switch (need) {
    case Need::kStrace:
      return "strace traces Linux processes, not Windows programs";
    case Need::kPosixModes:
      return "Windows keeps no POSIX modes";
    case Need::kFileSizeLimit:
      return "Windows sets no limit on the size of a run's files (windows_test holds a file "
             "open instead)";
    case Need::kRawByteNames:
      return "Windows names files in Unicode, not in raw bytes (windows_test: Unicode names)";
    case Need::kControlsInNames:
      return "Windows file names hold no control characters or tabs";
    case Need::kDevFull:
      return "Windows has no /dev/full";
    case Need::kNamesInOwnBytes:
      return "Windows counts the old rule's bytes in code page 932 (windows_test)";
    case Need::kSymbolicLinks:
      return "the Windows programs under Wine find no song through the Linux link the test makes";
  }
  return "";
}

}  // namespace testing_support

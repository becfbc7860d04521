#include <unistd.h>

#include <cerrno>

#include "songlib/console_sys.h"

namespace songlib::sys {

Status WriteText(int fd, std::string_view bytes, const TextCodec& /*codec*/) {
  while (!bytes.empty()) {
    ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Status::WriteFailed(errno);
    if (put == 0) return Status::WriteFailed(EIO);
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

int ReadReplyLine(int fd) {
  char line[4096];
  ssize_t got;
  if (isatty(fd)) {
    do {
      got = read(fd, line, sizeof line);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<unsigned char>(line[0]) : -1;
  }
  // A byte at a time: a reply is a few bytes, and nothing behind its line is taken. A
  // line is no longer than a terminal's, so input without line ends (/dev/zero) ends too.
  int first = -1;
  for (size_t taken = 0; taken < sizeof line;) {
    char c;
    got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return first;
    ++taken;
    if (first < 0) first = static_cast<unsigned char>(c);
    if (c == '\n') return first;
  }
  return first;
}

const char* DirectoryWord() { return "ディレクトリ"; }

PlatformHelp HelpOfPlatform() {
  return {.environment =
              "\n"
              "環境変数：\n"
              "  LC_ALL, LC_CTYPE, LANG  表示の文字コード（Shift_JIS、UTF-8 など）\n",
          .unconfirmed_status = true};
}

}  // namespace songlib::sys

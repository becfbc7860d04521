// The system calls under the console, one file per platform.
#ifndef SONGLIB_CONSOLE_SYS_H_
#define SONGLIB_CONSOLE_SYS_H_

#include <string_view>

#include "songlib/codec.h"
#include "songlib/status.h"

namespace songlib::sys {

// Writes all of `bytes`, text in the encoding `codec` chose, to descriptor `fd`:
// kWriteFailed, with the system's reason, where the console cannot take the text.
Status WriteText(int fd, std::string_view bytes, const TextCodec& codec);

// The first byte of one line of reply read from descriptor `fd`, or -1 where input is
// closed; see Console::ReadReply.
int ReadReplyLine(int fd);

// What the platform's own texts call a directory, for the messages that name one:
// ディレクトリ on POSIX, フォルダー on Windows and in the browser.
const char* DirectoryWord();

// What --help says of the platform: the environment the texts follow, and whether a file
// can take its name before the system has confirmed it on disk (status 1), as where the
// directory is synced after a rename; a rename that returns once on disk never ends so.
struct PlatformHelp {
  const char* environment;
  bool unconfirmed_status;
};
PlatformHelp HelpOfPlatform();

}  // namespace songlib::sys

#endif  // SONGLIB_CONSOLE_SYS_H_

// The system calls under the console, one file per platform.
#ifndef SONGLIB_CONSOLE_SYS_H_
#define SONGLIB_CONSOLE_SYS_H_

#include <string_view>

#include "songlib/codec.h"

namespace songlib::sys {

// Writes all of `bytes`, text in the encoding `codec` chose, to descriptor `fd`. Returns 0,
// or the errno of a console that cannot take the text.
int WriteText(int fd, std::string_view bytes, const TextCodec& codec);

// The first byte of one line of reply read from descriptor `fd`, or -1 where input is
// closed; see Console::ReadReply.
int ReadReplyLine(int fd);

// What the platform's own texts call a directory, for the messages that name one:
// ディレクトリ on POSIX, フォルダー on Windows and in the browser.
const char* DirectoryWord();

}  // namespace songlib::sys

#endif  // SONGLIB_CONSOLE_SYS_H_

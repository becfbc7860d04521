// The console in the browser: what the programs write on standard output and standard
// error goes to the page, which shows it, and the reply is the button the user presses
// in the page's prompt (web/files.js).
#include <emscripten.h>

#include "songlib/console_sys.h"

namespace {

EM_JS(void, WebSay, (int fd, const char* text, int n), { Module.files.say(fd, text, n); });
EM_ASYNC_JS(int, WebAsk, (), { return await Module.files.ask(); });

}  // namespace

namespace songlib::sys {

Status WriteText(int fd, std::string_view bytes, const TextCodec& /*codec*/) {
  if (!bytes.empty()) WebSay(fd, bytes.data(), static_cast<int>(bytes.size()));
  return {};
}

int ReadReplyLine(int /*fd*/) { return WebAsk(); }

const char* DirectoryWord() { return "フォルダー"; }

// The page has no --help.
PlatformHelp HelpOfPlatform() { return {.environment = "", .unconfirmed_status = false}; }

}  // namespace songlib::sys

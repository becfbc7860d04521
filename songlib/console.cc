/*
 * Formats texts in the console's encoding and gathers them in one buffer. The buffer holds bytes
 * for one stream in one encoding at a time and is flushed when either changes, so the two streams'
 * output leaves in the order it was written. It also goes out at 16 KiB, before a reply is read
 * and on destruction.
 */
#include "songlib/console.h"

#include <cstdarg>
#include <cstdio>

#include "songlib/console_sys.h"

namespace songlib {

namespace {

constexpr size_t kFlushAt = 16 * 1024;

}  // namespace

Console::Console(TextCodec codec, int out_fd, int err_fd, int in_fd)
    : codec_(std::move(codec)), out_fd_(out_fd), err_fd_(err_fd), in_fd_(in_fd) {}

Console::~Console() { Flush(); }

std::string Console::VFormat(const char* format, va_list args) {
  // Only the format is converted: an argument for %s must be in the console's encoding already.
  std::string converted = codec_.Text(format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass, for a result of 512 bytes or more, needs
  // its own copy.
  va_copy(again, args);
  char small[512];
  int n = vsnprintf(small, sizeof small, converted.c_str(), args);
  std::string out;
  if (n < 0) {
    out = converted;
  } else if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), converted.c_str(), again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

std::string Console::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VFormat(format, args);
  va_end(args);
  return out;
}

void Console::Say(Stream stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VSay(stream, format, args);
  va_end(args);
}

void Console::VSay(Stream stream, const char* format, va_list args) {
  Write(stream, VFormat(format, args));
}

void Console::Write(Stream stream, std::string_view bytes) { Append(stream, false, bytes); }

void Console::WriteUtf8(Stream stream, std::string_view utf8) { Append(stream, true, utf8); }

void Console::Append(Stream stream, bool utf8, std::string_view bytes) {
  if (stream != pending_stream_ || utf8 != pending_utf8_) {
    Flush();
    pending_stream_ = stream;
    pending_utf8_ = utf8;
  }
  pending_ += bytes;
  if (pending_.size() >= kFlushAt) Flush();
}

void Console::Flush() {
  bool out = pending_stream_ == Stream::kOut;
  static const TextCodec utf8 = TextCodec::ForCodeset("UTF-8");
  Status written = sys::WriteText(out ? out_fd_ : err_fd_, pending_, pending_utf8_ ? utf8 : codec_);
  int& first = write_error_[out ? 0 : 1];
  // A later write that succeeds does not clear the error, and the refused bytes are dropped below,
  // not tried again.
  if (first == 0) first = written.error();
  pending_.clear();
}

int Console::ReadReply() {
  Flush();
  return sys::ReadReplyLine(in_fd_);
}

}  // namespace songlib

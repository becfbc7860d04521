// The console both programs talk through: standard output and standard error, buffered
// together so their order is kept and the listing costs a handful of writes, and the reply
// read from standard input. Descriptors are given, so a test can use its own.
#ifndef SONGLIB_CONSOLE_H_
#define SONGLIB_CONSOLE_H_

#include <cstdarg>
#include <string>
#include <string_view>

#include "songlib/codec.h"

namespace songlib {

enum class Stream { kOut, kErr };

class Console {
 public:
  explicit Console(TextCodec codec, int out_fd = 1, int err_fd = 2, int in_fd = 0);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  const TextCodec& codec() const { return codec_; }

  // A system text, given as its UTF-8 printf format, in the console's encoding.
  std::string Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Say(Stream stream, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void VSay(Stream stream, const char* format, va_list args);
  // Bytes already in the console's encoding.
  void Write(Stream stream, std::string_view bytes);
  // Bytes in UTF-8 whatever the console's encoding, as the rows for scripts are: into a
  // file or a pipe as they are, and on a Windows console shown as the characters they are.
  void WriteUtf8(Stream stream, std::string_view utf8);
  void Flush();
  // The errno of the first write the stream refused, or 0: a program whose output is its
  // product must not end with success after losing it.
  int WriteError(Stream stream) const { return write_error_[stream == Stream::kOut ? 0 : 1]; }
  // Whether either stream refused a write: what the user was to see may be lost.
  bool Failed() const { return write_error_[0] != 0 || write_error_[1] != 0; }

  // The first byte of the reply, or -1 when input is closed. Takes one line and never
  // more: the whole line a terminal hands over, so the rest of it does not fall through
  // to the shell, and from a pipe or a file the bytes up to its line feed, so whatever
  // follows stays for the next reader.
  int ReadReply();

 private:
  std::string VFormat(const char* format, va_list args);
  void Append(Stream stream, bool utf8, std::string_view bytes);

  TextCodec codec_;
  int out_fd_, err_fd_, in_fd_;
  std::string pending_;
  Stream pending_stream_ = Stream::kErr;
  bool pending_utf8_ = false;  // the pending bytes are UTF-8, not in the console's encoding
  int write_error_[2] = {0, 0};
};

}  // namespace songlib

#endif  // SONGLIB_CONSOLE_H_

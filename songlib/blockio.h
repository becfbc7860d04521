// The block primitives both programs walk a song with. Headers are read into fixed
// buffers; data blocks are copied by the kernel where the two files' pages line up and
// streamed through one reused buffer elsewhere, and blocks nobody needs are skipped by
// seeking. Memory stays the same for any size.
#ifndef SONGLIB_BLOCKIO_H_
#define SONGLIB_BLOCKIO_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "songlib/status.h"

namespace songlib {

// A file read front to back. Borrows its descriptor: the program opens and closes it.
// `name` is the file as the user named it; every failure it reports carries it.
class Input {
 public:
  explicit Input(int fd, std::string name = "");

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Bytes consumed so far.
  int64_t position() const { return position_; }
  // Whether the size is known (a regular file), so lengths can be checked before use.
  bool sized() const { return sized_; }
  int64_t size() const { return size_; }

  // Reads up to n bytes, fewer only at the end of the input; `got` is the count.
  // kReadFailed, naming the input, where the system refused the read.
  Status ReadSome(uint8_t* buffer, size_t n, size_t& got);
  void Advance(int64_t n) { position_ += n; }
  // To byte `offset` of the input, for a second reading; the size is taken afresh.
  // kReadFailed where the input cannot seek (a pipe: ESPIPE).
  Status Seek(int64_t offset);

 private:
  void TakeSize();

  int fd_;
  std::string name_;
  bool sized_ = false;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

// A file written front to back. Borrows its descriptor.
class Output {
 public:
  explicit Output(int fd, std::string name = "");
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Where the next byte goes, or -1 where the file cannot tell (a pipe).
  int64_t position() const { return position_; }
  Status Write(const uint8_t* data, size_t n);
  void Advance(int64_t n) {
    if (position_ >= 0) position_ += n;
  }

 private:
  int fd_;
  std::string name_;
  int64_t position_;
};

// Reads exactly `size` bytes; kTruncated when the input ends first.
Status ReadHeader(Input& in, uint8_t* buffer, size_t size);
// Copies the n data bytes of a block; a negative n copies nothing.
Status CopyBytes(Input& in, Output& out, int64_t n);
// Passes over the n data bytes of a block; a negative n skips nothing.
Status SkipBytes(Input& in, int64_t n);

}  // namespace songlib

#endif  // SONGLIB_BLOCKIO_H_

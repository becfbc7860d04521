// The block primitives' system calls in the browser. A descriptor is an entry of the
// page's file table (web/files.js): a file the user chose, read by slices, or a file
// being made, held as a list of parts. Reads wait for the browser, which hands slices
// over asynchronously; the walk does not see that.
#include <emscripten.h>

#include <cerrno>
#include <cstdio>

#include "songlib/blockio_sys.h"

namespace {

// Offsets and sizes cross as doubles: exact up to 2^53, far beyond any song.
EM_JS(double, WebFileSize, (int fd), { return Module.files.size(fd); });
EM_JS(double, WebSeek, (int fd, double offset, int from_current),
      { return Module.files.seek(fd, offset, from_current); });
EM_ASYNC_JS(int, WebRead, (int fd, uint8_t* buffer, int n),
            { return await Module.files.read(fd, buffer, n); });
EM_JS(int, WebWrite, (int fd, const uint8_t* data, int n),
      { return Module.files.write(fd, data, n); });
EM_JS(double, WebPiece, (int in_fd, int out_fd, double n),
      { return Module.files.piece(in_fd, out_fd, n); });

constexpr size_t kMaxCall = 1 << 30;

}  // namespace

namespace songlib::sys {

// A part of a file being made can begin at any byte of the file it comes from: every
// offset lines up, and every copy is a piece.
int64_t PageSize() { return 1; }

Result<int64_t> RegularFileSize(int fd) {
  double size = WebFileSize(fd);
  if (size < 0) return Status::NotRegular(FileKind::kOther);
  return static_cast<int64_t>(size);
}

Result<int64_t> Seek(int fd, int64_t offset, int whence) {
  double at = WebSeek(fd, static_cast<double>(offset), whence == SEEK_CUR ? 1 : 0);
  if (at < 0) return Status::ReadFailed(ESPIPE);
  return static_cast<int64_t>(at);
}

Result<size_t> Read(int fd, void* buffer, size_t n) {
  int got =
      WebRead(fd, static_cast<uint8_t*>(buffer), static_cast<int>(n < kMaxCall ? n : kMaxCall));
  // -2: the file changed on disk since the user chose it, and the browser reads it no more.
  if (got == -2) return Status::Changed();
  if (got < 0) return Status::ReadFailed(EIO);
  return static_cast<size_t>(got);
}

Result<size_t> Write(int fd, const void* data, size_t n) {
  int put = WebWrite(fd, static_cast<const uint8_t*>(data),
                     static_cast<int>(n < kMaxCall ? n : kMaxCall));
  if (put < 0) return Status::WriteFailed(EBADF);
  return static_cast<size_t>(put);
}

// The bytes stay in the user's file: the new file takes a slice of it as its next part.
Result<size_t> CopyInKernel(int in_fd, int out_fd, size_t n) {
  double got = WebPiece(in_fd, out_fd, static_cast<double>(n));
  if (got < 0) return Status::WriteFailed(EBADF);
  return static_cast<size_t>(got);
}

}  // namespace songlib::sys

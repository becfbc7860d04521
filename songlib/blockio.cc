#include "songlib/blockio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace songlib {

namespace {

// Large enough to keep the system calls few, small enough to stay in the CPU cache.
constexpr size_t kStreamBufferSize = 128 * 1024;
uint8_t stream_buffer[kStreamBufferSize];

// Fails early when a sized input cannot hold the n bytes asked for, so a block that
// promises more than the file has is refused before any of it is passed on.
Status CheckRoom(const Input& in, int64_t n) {
  if (!in.sized()) return {};
  int64_t left = std::max<int64_t>(in.size() - in.position(), 0);
  return n > left ? Status::Truncated(n - left) : Status();
}

Status StreamThroughBuffer(Input& in, Output* out, int64_t n) {
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n, kStreamBufferSize));
    ssize_t got = in.ReadSome(stream_buffer, want);
    if (got < 0) return Status::ReadFailed(errno);
    if (got == 0) return Status::Truncated(n);
    if (out) {
      Status s = out->Write(stream_buffer, static_cast<size_t>(got));
      if (!s.ok()) return s;
    }
    n -= got;
  }
  return {};
}

// The kernel's in-place copy, for as long as it serves. Leaves in n what is still to copy:
// where the kernel refuses these files, or fails, the caller streams the rest through the
// buffer, which also tells a failed read from a failed write.
void CopyInKernel(Input& in, Output& out, int64_t& n) {
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n, 1 << 30));
    ssize_t got = copy_file_range(in.fd(), nullptr, out.fd(), nullptr, want, 0);
    if (got < 0 && errno == EINTR) continue;
    // Nothing copied although the file had room: let the read below tell whether the
    // file shrank or the kernel just will not copy this one.
    if (got <= 0) break;
    in.Advance(got);
    n -= got;
  }
}

}  // namespace

Input::Input(int fd) : fd_(fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    sized_ = true;
    size_ = st.st_size;
    off_t at = lseek(fd, 0, SEEK_CUR);
    position_ = at < 0 ? 0 : at;
  }
}

ssize_t Input::ReadSome(uint8_t* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd_, buffer + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  position_ += static_cast<int64_t>(done);
  return static_cast<ssize_t>(done);
}

Status Output::Write(const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return Status::WriteFailed(errno);
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return {};
}

Status ReadHeader(Input& in, uint8_t* buffer, size_t size) {
  ssize_t got = in.ReadSome(buffer, size);
  if (got < 0) return Status::ReadFailed(errno);
  if (static_cast<size_t>(got) < size) return Status::Truncated(static_cast<int64_t>(size) - got);
  return {};
}

Status CopyBytes(Input& in, Output& out, int64_t n) {
  if (n <= 0) return {};
  if (Status s = CheckRoom(in, n); !s.ok()) return s;
  if (in.sized()) CopyInKernel(in, out, n);
  return StreamThroughBuffer(in, &out, n);
}

Status SkipBytes(Input& in, int64_t n) {
  if (n <= 0) return {};
  if (Status s = CheckRoom(in, n); !s.ok()) return s;
  if (in.sized()) {
    if (lseek(in.fd(), static_cast<off_t>(n), SEEK_CUR) < 0) return Status::ReadFailed(errno);
    in.Advance(n);
    return {};
  }
  return StreamThroughBuffer(in, nullptr, n);
}

}  // namespace songlib

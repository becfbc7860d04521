#include "songlib/blockio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "songlib/blockio_sys.h"

namespace songlib {

namespace {

// Large enough to keep the system calls few, small enough to stay in the CPU cache.
constexpr size_t kStreamBufferSize = 128 * 1024;
uint8_t stream_buffer[kStreamBufferSize];

// The kernel copies page by page, in runs of 16 pages through a pipe of its own, and keeps
// pace with the system's own copy only where every page lands whole on a page of the
// destination and the runs start on run boundaries there. Where the two files stand at
// different places within a page (the blocks behind a replaced track, a track saved into
// its track file), every page would land across two, and the buffer is faster.
int64_t PageSize() {
  static const int64_t size = sys::PageSize();
  return size;
}

bool PagesLineUp(const Input& in, const Output& out) {
  return in.sized() && out.position() >= 0 && (in.position() - out.position()) % PageSize() == 0;
}

// Fails early when a sized input cannot hold the n bytes asked for, so a block that
// promises more than the file has is refused before any of it is passed on.
Status CheckRoom(const Input& in, int64_t n) {
  if (!in.sized()) return {};
  int64_t left = std::max<int64_t>(in.size() - in.position(), 0);
  return n > left ? Status::Truncated(n - left).In(in.name()) : Status();
}

Status StreamThroughBuffer(Input& in, Output* out, int64_t n) {
  constexpr int64_t kBuffer = kStreamBufferSize;
  while (n > 0) {
    // Pieces end on the destination's buffer boundaries, so it is written in whole pages.
    int64_t room = out && out->position() >= 0 ? kBuffer - out->position() % kBuffer : kBuffer;
    size_t want = static_cast<size_t>(std::min(n, room));
    size_t got = 0;
    if (Status s = in.ReadSome(stream_buffer, want, got); !s.ok()) return s;
    if (got == 0) return Status::Truncated(n).In(in.name());
    if (out) {
      Status s = out->Write(stream_buffer, got);
      if (!s.ok()) return s;
    }
    n -= static_cast<int64_t>(got);
  }
  return {};
}

// The kernel's in-place copy, for as long as it serves. Leaves in n what is still to copy:
// where the kernel refuses these files, or fails, the caller streams the rest through the
// buffer, which also tells a failed read from a failed write.
void CopyInKernel(Input& in, Output& out, int64_t& n) {
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n, 1 << 30));
    Result<size_t> got = sys::CopyInKernel(in.fd(), out.fd(), want);
    if (!got.ok() && got.status().error() == EINTR) continue;
    // Nothing copied although the file had room: let the read below tell whether the
    // file shrank or the kernel just will not copy this one.
    if (!got.ok() || *got == 0) break;
    const int64_t copied = static_cast<int64_t>(*got);
    in.Advance(copied);
    out.Advance(copied);
    n -= copied;
  }
}

}  // namespace

Input::Input(int fd, std::string name) : fd_(fd), name_(std::move(name)) { TakeSize(); }

void Input::TakeSize() {
  Result<int64_t> size = sys::RegularFileSize(fd_);
  if (size.ok()) {
    sized_ = true;
    size_ = *size;
    Result<int64_t> at = sys::Seek(fd_, 0, SEEK_CUR);
    position_ = at.ok() ? *at : 0;
  }
}

Status Input::Seek(int64_t offset) {
  if (!sized_) return Status::ReadFailed(ESPIPE).In(name_);
  Result<int64_t> at = sys::Seek(fd_, offset, SEEK_SET);
  if (!at.ok()) return Status(at.status()).In(name_);
  if (*at != offset) return Status::ReadFailed(EIO).In(name_);
  TakeSize();
  return {};
}

Status Input::ReadSome(uint8_t* buffer, size_t n, size_t& got) {
  got = 0;
  Status status;
  while (got < n) {
    Result<size_t> part = sys::Read(fd_, buffer + got, n - got);
    if (!part.ok()) {
      if (part.status().error() == EINTR) continue;
      status = Status(part.status()).In(name_);
      break;
    }
    if (*part == 0) break;
    got += *part;
  }
  position_ += static_cast<int64_t>(got);
  return status;
}

Output::Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  Result<int64_t> at = sys::Seek(fd, 0, SEEK_CUR);
  position_ = at.ok() ? *at : -1;
}

Status Output::Write(const uint8_t* data, size_t n) {
  while (n > 0) {
    Result<size_t> put = sys::Write(fd_, data, n);
    if (!put.ok()) {
      if (put.status().error() == EINTR) continue;
      return Status(put.status()).In(name_);
    }
    data += *put;
    n -= *put;
    Advance(static_cast<int64_t>(*put));
  }
  return {};
}

Status ReadHeader(Input& in, uint8_t* buffer, size_t size) {
  size_t got = 0;
  if (Status s = in.ReadSome(buffer, size, got); !s.ok()) return s;
  if (got < size) return Status::Truncated(static_cast<int64_t>(size - got)).In(in.name());
  return {};
}

Status CopyBytes(Input& in, Output& out, int64_t n) {
  if (n <= 0) return {};
  if (Status s = CheckRoom(in, n); !s.ok()) return s;
  if (PagesLineUp(in, out)) {
    // A first piece up to the destination's next run boundary, then the rest.
    const int64_t run = 16 * PageSize();
    int64_t head = std::min(n, (run - out.position() % run) % run);
    int64_t rest = n - head;
    CopyInKernel(in, out, head);
    if (head == 0) CopyInKernel(in, out, rest);
    n = head + rest;
  }
  return StreamThroughBuffer(in, &out, n);
}

Status SkipBytes(Input& in, int64_t n) {
  if (n <= 0) return {};
  if (Status s = CheckRoom(in, n); !s.ok()) return s;
  if (in.sized()) {
    if (Result<int64_t> at = sys::Seek(in.fd(), n, SEEK_CUR); !at.ok())
      return Status(at.status()).In(in.name());
    in.Advance(n);
    return {};
  }
  return StreamThroughBuffer(in, nullptr, n);
}

}  // namespace songlib

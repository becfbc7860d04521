/*
 * Puts bytes behind a fresh descriptor and reads descriptors back whole. The makers return -1 on
 * failure and close what they had opened, so a caller owns only a descriptor it receives.
 */
#include "tests/fdbytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fdbytes {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

}  // namespace

int FileWith(std::string_view bytes, int64_t at) {
  int fd = memfd_create("bytes", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteAll(fd, bytes) || lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int PipeWith(std::string_view bytes) {
  int p[2];
  if (bytes.size() > kPipeRoom || pipe(p) != 0) return -1;
  // The pipe is grown before the write because nobody reads during it: bytes beyond its capacity
  // would block WriteAll forever.
  bool ok =
      fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(kPipeRoom)) >= static_cast<int>(bytes.size()) &&
      WriteAll(p[1], bytes);
  // A reader meets end of file only once this end is closed.
  close(p[1]);
  if (!ok) {
    close(p[0]);
    return -1;
  }
  return p[0];
}

int SourceOf(std::string_view bytes, bool through_pipe) {
  int fd = through_pipe ? PipeWith(bytes) : -1;
  return fd >= 0 ? fd : FileWith(bytes);
}

std::string ContentsOf(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  // pread leaves the descriptor's position alone, so out.size() serves as the next offset.
  while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

std::string ReadToEnd(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace fdbytes

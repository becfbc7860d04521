// Copying a data block wherever the two files stand: by the kernel where their pages line
// up, through the buffer where they do not, and into a destination that cannot seek.
#include "songlib/blockio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/fdbytes.h"

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return s;
}

TEST(BlockIoTest, CopiesExactlyWhereverTheFilesStand) {
  struct Case {
    const char* what;
    int64_t from;  // where the input stands
    int64_t to;    // how much the output holds already; -1 for a pipe
    int64_t n;
  } cases[] = {
      {"both on a 64 KiB boundary", 65536, 131072, 300000},
      {"pages line up, off a boundary", 115 + 3 * 4096, 115, 300000},
      {"pages line up, shorter than the way to a boundary", 115, 115, 1000},
      {"pages do not line up", 115, 0, 400000},
      {"pages do not line up, output off a buffer boundary", 0, 100, 300000},
      {"output is a pipe", 115, -1, 200000},
  };
  const std::string source = Pattern(1 << 20);
  for (const Case& c : cases) {
    int in_fd = fdbytes::FileWith(source, c.from);
    ASSERT_GE(in_fd, 0) << c.what;
    int pipe_fds[2] = {-1, -1};
    int out_fd;
    std::string prefix;
    if (c.to < 0) {
      ASSERT_EQ(pipe(pipe_fds), 0);
      ASSERT_GE(fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20), c.n) << c.what;
      out_fd = pipe_fds[1];
    } else {
      prefix.assign(static_cast<size_t>(c.to), 'x');
      out_fd = fdbytes::FileWith(prefix, c.to);
      ASSERT_GE(out_fd, 0) << c.what;
    }
    songlib::Input in(in_fd);
    songlib::Output out(out_fd);

    ASSERT_TRUE(songlib::CopyBytes(in, out, c.n).ok()) << c.what;
    // Both ends know where they stand, as the pieces of the next block are cut from that.
    EXPECT_EQ(in.position(), c.from + c.n) << c.what;
    EXPECT_EQ(lseek(in_fd, 0, SEEK_CUR), c.from + c.n) << c.what;
    const std::string expected =
        prefix + source.substr(static_cast<size_t>(c.from), static_cast<size_t>(c.n));
    if (c.to < 0) {
      EXPECT_EQ(out.position(), -1) << c.what;
      close(pipe_fds[1]);
      EXPECT_EQ(fdbytes::ReadToEnd(pipe_fds[0]), expected) << c.what;
      close(pipe_fds[0]);
    } else {
      EXPECT_EQ(out.position(), c.to + c.n) << c.what;
      EXPECT_EQ(lseek(out_fd, 0, SEEK_CUR), c.to + c.n) << c.what;
      EXPECT_EQ(fdbytes::ContentsOf(out_fd), expected) << c.what;
      close(out_fd);
    }
    close(in_fd);
  }
}

}  // namespace

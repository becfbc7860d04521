// Bytes behind a descriptor, for the tests that hand the library a file or a pipe without
// a name: an anonymous file, or a pipe whose size the reader cannot know; and what a
// descriptor's file holds afterwards.
#ifndef TESTS_FDBYTES_H_
#define TESTS_FDBYTES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace fdbytes {

// The room the tests' pipes are given: whatever they hold is written before anyone reads.
inline constexpr size_t kPipeRoom = 1 << 20;

// An anonymous file holding `bytes`, standing at `at`; -1 where none can be made.
int FileWith(std::string_view bytes, int64_t at = 0);
// The reading end of a pipe holding `bytes`, its writing end closed; -1 where the pipe
// cannot hold them all (more than kPipeRoom).
int PipeWith(std::string_view bytes);
// `bytes` through a pipe where one can hold them, else from an anonymous file.
int SourceOf(std::string_view bytes, bool through_pipe);

// What the descriptor's file holds, from its first byte, wherever the descriptor stands.
std::string ContentsOf(int fd);
// What is left to read from where the descriptor stands: the rest of a file, or all a
// pipe gives until its writers are gone.
std::string ReadToEnd(int fd);

// A descriptor of the test's own, closed at the end.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }
  // What its file holds.
  std::string Contents() const { return ContentsOf(fd_); }

 private:
  int fd_;
};

}  // namespace fdbytes

#endif  // TESTS_FDBYTES_H_

// The replacement's directory on the system's own file system, taken once before the
// prompt: renamed and another put in its place (or, where the system lets the tests make
// links, a link to it turned elsewhere) before the lock, it is refused with kChanged and
// nothing is made in either; where it stayed, the song is read again through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "songlib/blockio.h"
#include "songlib/replace.h"
#include "tests/scratch.h"

namespace {

using songlib::FileReplacement;
using songlib::Result;
using songlib::Status;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

TEST(DirectoryHandleTest, DirectorySwitchedBeforeTheLockIsRefusedAndTheOneKeptIsReadAgain) {
  struct Case {
    const char* what;
    bool link;  // "current" a link to v1, turned to v2; else v1 renamed and v2 put there
    bool switched;
  } cases[] = {
      {"directory kept", false, false},
      {"directory renamed, another in its place", false, true},
      {"link turned", true, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    fs::create_directory(dir / "v1");
    fs::create_directory(dir / "v2");
    WriteFile(dir / "v1/b.SNG", "the first song");
    WriteFile(dir / "v2/b.SNG", "the second song");
    if (c.link) {
      std::error_code made;
      fs::create_directory_symlink("v1", dir / "current", made);
      if (made) {
        std::cout << "skipped: " << c.what << ", the system makes no link here\n";
        continue;
      }
    } else {
      fs::rename(dir / "v1", dir / "current");
    }
    const std::string current = dir / "current/";
    {
      FileReplacement replacement({"marvoln", current + "b.SNG", current + "b.BAK"});
      ASSERT_TRUE(replacement.CheckOwnNames().ok()) << c.what;
      if (c.switched && c.link) {
        fs::remove(dir / "current");
        fs::create_directory_symlink("v2", dir / "current");
      } else if (c.switched) {
        fs::rename(dir / "current", dir / "v1");
        fs::rename(dir / "v2", dir / "current");
      }
      Result<songlib::LockedDirectory> locked = replacement.Lock([](const std::string&) {});
      if (c.switched) {
        ASSERT_FALSE(locked.ok()) << c.what;
        EXPECT_EQ(locked.status().code(), Status::Code::kChanged) << c.what;
        EXPECT_EQ(locked.status().file(), current) << c.what;
      } else {
        ASSERT_TRUE(locked.ok()) << c.what << ": " << locked.status().error();
        songlib::OpenedFile song = locked->OpenTarget();
        ASSERT_GE(song.fd, 0) << c.what;
        songlib::Input in(song.fd, "b.SNG");
        uint8_t bytes[64] = {};
        size_t got = 0;
        ASSERT_TRUE(in.ReadSome(bytes, sizeof bytes, got).ok()) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got), "the first song") << c.what;
        songlib::CloseFile(song.fd);
      }
    }
    // The lock went with the run: each directory holds its song alone.
    const std::vector<std::string> dirs = c.link       ? std::vector<std::string>{"v1", "v2"}
                                          : c.switched ? std::vector<std::string>{"v1", "current"}
                                                       : std::vector<std::string>{"current"};
    for (const std::string& each : dirs)
      EXPECT_EQ(ListDir(dir / each), std::vector<std::string>{"b.SNG"}) << c.what << ", " << each;
  }
}

}  // namespace

// What a file that takes another's place keeps of it, on real files: the access control
// list, the extended attributes and the permission bits, and what is given where the file
// system keeps no list. The lists are set and read by setfacl and getfacl, the attributes
// by setfattr and getfattr (Debian packages acl and attr).
#include "songlib/attributes.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "tests/scratch.h"

namespace {

using testing_support::FindProgram;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

RunResult Tool(const std::string& tool, const std::vector<std::string>& args) {
  return RunProgram(FindProgram(tool), args, {});
}

// The list as getfacl shows it, one entry a line.
std::string Acl(const std::string& path) {
  return Tool("getfacl", {"--omit-header", "--absolute-names", path}).out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Where the scratch directory's file system keeps no lists or no user attributes, or the
// tools are missing, why.
std::string Unavailable(const ScratchDir& dir) {
  for (const char* tool : {"setfacl", "getfacl", "setfattr", "getfattr"})
    if (FindProgram(tool).empty())
      return std::string(tool) + " is missing (Debian packages acl and attr)";
  const std::string probe = dir / "probe";
  WriteFile(probe, "");
  RunResult acl = Tool("setfacl", {"-m", "u:nobody:r--", probe});
  if (acl.status != 0) return "no access control lists here: " + acl.err;
  RunResult attr = Tool("setfattr", {"-n", "user.probe", "-v", "1", probe});
  if (attr.status != 0) return "no user attributes here: " + attr.err;
  unlink(probe.c_str());
  return "";
}

// CarryAttributes in a child process, where `refused` (a system call number, or -1)
// fails with EOPNOTSUPP as on a file system that keeps no extended attributes; as the
// user `uid` where that is not -1.
bool CarryIn(const std::string& from, const std::string& to, long refused,
             uid_t uid = static_cast<uid_t>(-1)) {
  pid_t pid = fork();
  if (pid == 0) {
    int from_fd = open(from.c_str(), O_RDONLY);
    int to_fd = open(to.c_str(), O_WRONLY);
    // The user alone, in a group of the same number and no other.
    if (uid != static_cast<uid_t>(-1) &&
        (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
         setresuid(uid, uid, uid) != 0))
      _exit(2);
    if (refused >= 0) {
      sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(refused), 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(2);
    }
    _exit(from_fd >= 0 && to_fd >= 0 && songlib::CarryAttributes(from_fd, to_fd, true).ok() ? 0
                                                                                            : 1);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

class AttributesTest : public ::testing::Test {
 protected:
  // A song the group may not touch, and one other user may read and write.
  void SetUp() override {
    why_ = Unavailable(dir_);
    if (!why_.empty()) GTEST_SKIP() << why_;
    WriteFile(from_, "song");
    WriteFile(to_, "new song");
    ASSERT_EQ(chmod(to_.c_str(), 0600), 0);
    ASSERT_EQ(Tool("setfacl", {"-m", "u::rw-,u:nobody:rw-,g::---,m::rw-,o::r--", from_}).status, 0);
    ASSERT_EQ(Tool("setfattr", {"-n", "user.note", "-v", "kept", from_}).status, 0);
  }

  ScratchDir dir_;
  std::string why_;
  const std::string from_ = dir_ / "song", to_ = dir_ / "new";
};

TEST_F(AttributesTest, TheListAndTheAttributesAreKept) {
  ASSERT_TRUE(CarryIn(from_, to_, -1));
  const std::string acl = Acl(to_);
  EXPECT_EQ(acl, Acl(from_));
  EXPECT_NE(acl.find("user:nobody:rw-"), std::string::npos) << acl;
  EXPECT_NE(acl.find("group::---"), std::string::npos) << acl;
  RunResult note = Tool("getfattr", {"--only-values", "-n", "user.note", to_});
  EXPECT_EQ(note.out, "kept") << note.err;
}

TEST_F(AttributesTest, WithoutListsTheGroupGetsItsOwnEntryNotTheMask) {
  // The mode shows the mask, rw-, for the group; its own entry is ---.
  ASSERT_EQ(ModeOf(from_), 0664u);
  ASSERT_TRUE(CarryIn(from_, to_, SYS_fsetxattr));
  EXPECT_EQ(ModeOf(to_), 0604u) << std::oct << ModeOf(to_);
}

TEST_F(AttributesTest, WhatTheDirectoryWouldGiveIsNotKeptAndNoSetIdBitsPass) {
  // A new file takes the directory's default list; a file without a list of its own must
  // not come out with another user's entry.
  const std::string shared = dir_ / "shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(Tool("setfacl", {"-d", "-m", "u:nobody:rwx", shared}).status, 0);
  const std::string plain = dir_ / "plain", inherited = shared + "/new";
  WriteFile(plain, "song");
  ASSERT_EQ(chmod(plain.c_str(), 06750), 0);
  WriteFile(inherited, "new song");
  ASSERT_NE(Acl(inherited).find("user:nobody:"), std::string::npos) << Acl(inherited);
  ASSERT_TRUE(CarryIn(plain, inherited, -1));
  EXPECT_EQ(Acl(inherited).find("user:nobody:"), std::string::npos) << Acl(inherited);
  EXPECT_EQ(ModeOf(inherited), 0750u) << std::oct << ModeOf(inherited);
}

TEST_F(AttributesTest, AnOwnerAndGroupThatCannotBeGivenKeepWhatTheyHadInTheList) {
  // Another user, whom the list or the mode lets write the song, replaces it: the new file
  // is that user's and in that user's group. The song's owner must not lose it, and the
  // new group must not get what the old one had.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second user";
  constexpr uid_t kNobody = 65534;
  const std::string plain = dir_ / "plain";
  WriteFile(plain, "song");
  ASSERT_EQ(chmod(plain.c_str(), 0666), 0);
  struct Case {
    std::string from;
    std::vector<std::string> entries;
  } cases[] = {
      {from_, {"user:root:rw-", "group:root:---", "group::---", "other::r--", "user:nobody:rw-"}},
      {plain, {"user:root:rw-", "group:root:rw-", "group::---", "other::rw-"}},
  };
  for (const Case& c : cases) {
    unlink(to_.c_str());
    WriteFile(to_, "new song");
    ASSERT_EQ(chown(to_.c_str(), kNobody, kNobody), 0);
    ASSERT_TRUE(CarryIn(c.from, to_, -1, kNobody)) << c.from;
    const std::string acl = Acl(to_);
    for (const std::string& entry : c.entries)
      EXPECT_NE(acl.find(entry + "\n"), std::string::npos) << c.from << ": " << entry << "\n"
                                                           << acl;
  }
}

}  // namespace

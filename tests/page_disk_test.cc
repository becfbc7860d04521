// The file replacement over the page's own disk (songlib/web/replace.cc and disk.js, as
// the page runs them), in Node: its directory a folder of the page's in memory, once as
// the browser's folders are (no second names, no exchange, a move that writes over the
// name it moves to, a file known by its name and time) and once as the page's downloads
// have it. Every call of a save and of a load is failed or cut off in turn, as a closed
// tab cuts a run off, and held to the promise the programs' disks are held to
// (replace_scenarios.h). A tab has no signals: no run here is interrupted.
#include <emscripten.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "songlib/replace.h"
#include "songlib/replace_sys.h"
#include "tests/replace_scenarios.h"

namespace {

using namespace replace_scenarios;
using songlib::FileKind;
using songlib::OpenedFile;
using songlib::ReplaceDisk;

// The folders of the test, by number, in JavaScript.
EM_JS(int, TestNewFolder, (int like_the_browsers), {
  Module.testFolders = Module.testFolders || [];
  Module.testFolders.push(new Module.folder.MemoryFolder(
      {likeTheBrowsers : like_the_browsers ? true : false, numbers : function() {
        return Module.files.nextId++;
      }
}));
return Module.testFolders.length - 1;
});
EM_JS(int, TestCopyFolder, (int n), {
  Module.testFolders.push(Module.testFolders[n].copy());
  return Module.testFolders.length - 1;
});
// The folder the page's disk works in from now on, as a run's.
EM_JS(void, TestUse, (int n), { Module.disk.dir = Module.testFolders[n]; });
EM_JS(void, TestPut, (int n, const char* name, const char* bytes, int size), {
  Module.testFolders[n].put(UTF8ToString(name), new Blob([HEAPU8.slice(bytes, bytes + size)]));
});
EM_JS(void, TestLink, (int n, const char* from, const char* to), {
  const f = Module.testFolders[n];
  f.entries_.set(UTF8ToString(to), f.entries_.get(UTF8ToString(from)));
});
EM_JS(void, TestMove, (int n, const char* from, const char* to), {
  const f = Module.testFolders[n];
  const e = f.entries_.get(UTF8ToString(from));
  f.entries_.delete(UTF8ToString(from));
  f.entries_.set(UTF8ToString(to), e);
});
// What the folder holds: for each file its name, its number and its bytes, in hex, each
// field on a line of its own; a directory's number is -1.
EM_ASYNC_JS(char*, TestFiles, (int n), {
  const f = Module.testFolders[n];
  let out = "";
  for (const name of f.names()) {
    const e = f.entries_.get(name);
    if (e == "directory") {
      out += name + "\n-1\n\n";
      continue;
    }
    const bytes = new Uint8Array(await e.blob.arrayBuffer());
    out += name + "\n" + e.number + "\n" +
           Array
               .from(
                   bytes, function(b) { return b.toString(16).padStart(2, "0"); })
               .join("") +
           "\n";
  }
  const size = lengthBytesUTF8(out) + 1;
  const at = _malloc(size);
  stringToUTF8(out, at, size);
  return at;
});
EM_ASYNC_JS(int, TestOpen, (const char* name),
            { return await Module.disk.openRegular(UTF8ToString(name)); });
EM_JS(void, TestWrite, (int fd, const char* bytes, int size),
      { Module.files.write(fd, bytes, size); });

constexpr Kind kPageKinds[] = {
    {"the page's folder", true, false, false, false, false},
    {"the page's downloads", true, true, true, true, true},
};
const std::vector<Fault> kTabFaults = {Fault::kFail, Fault::kKill};

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The page's disk over a test folder, each call counted, logged by the names
// replace_test.cc's disk gives them, and disturbed where the test says.
class PageDisk final : public ReplaceDisk, public songlib::Signals {
 public:
  explicit PageDisk(const Kind& kind) : folder_(TestNewFolder(kind.links ? 0 : 1)) {}
  PageDisk(const PageDisk& other) : folder_(TestCopyFolder(other.folder_)) {}
  PageDisk& operator=(const PageDisk&) = delete;

  // ---- the test's side ----
  void Put(const std::string& name, const std::string& bytes) {
    TestPut(folder_, name.c_str(), bytes.data(), static_cast<int>(bytes.size()));
  }
  void Link(const std::string& from, const std::string& to) {
    TestLink(folder_, from.c_str(), to.c_str());
  }
  void Move(const std::string& from, const std::string& to) {
    TestMove(folder_, from.c_str(), to.c_str());
  }
  std::map<std::string, FileState> Files() const {
    char* listed = TestFiles(folder_);
    std::string all = listed;
    free(listed);
    std::map<std::string, FileState> files;
    for (size_t at = 0; at < all.size();) {
      std::string field[3];
      for (std::string& f : field) {
        const size_t end = all.find('\n', at);
        f = all.substr(at, end - at);
        at = end + 1;
      }
      if (field[1] != "-1") files[field[0]] = {FromHex(field[2]), std::stoull(field[1])};
    }
    return files;
  }
  std::optional<std::string> Bytes(const std::string& name) const {
    std::map<std::string, FileState> files = Files();
    auto at = files.find(name);
    return at == files.end() ? std::nullopt : std::optional(at->second.bytes);
  }
  void NewProcess(Fault fault = Fault::kNone, int at = 0) {
    TestUse(folder_);
    dead_ = false;
    calls_ = 0;
    log_.clear();
    fault_ = fault;
    fault_at_ = at;
  }
  int Open(const std::string& name) {
    TestUse(folder_);
    return TestOpen(name.c_str());
  }
  void Write(int fd, const std::string& bytes) {
    TestWrite(fd, bytes.data(), static_cast<int>(bytes.size()));
  }
  int calls() const { return calls_; }
  const std::vector<std::string>& log() const { return log_; }

  std::function<void(PageDisk&)> meanwhile_;
  int meanwhile_at_ = 0;

  // ---- the replacement's side: the page's own calls ----
  Status OpenDirectory(const std::string& path) override {
    return Call("OpenDirectory", [&] { return page_.OpenDirectory(path); });
  }
  Status SameDirectory() override {
    return Call("SameDirectory", [&] { return page_.SameDirectory(); });
  }
  Status TryLock(const std::string& name) override {
    return Call("TryLock " + name, [&] { return page_.TryLock(name); });
  }
  void Unlock() override {
    Call("Unlock", [&] {
      page_.Unlock();
      return Status();
    });
  }
  Status Lockable(const std::string& name) override {
    return Call("Lockable " + name, [&] { return page_.Lockable(name); });
  }
  Result<Entry> Look(const std::string& name) override {
    return Call("Look " + name, [&] { return page_.Look(name); });
  }
  Result<FileId> IdOf(int fd) override {
    return Call("IdOf", [&] { return page_.IdOf(fd); });
  }
  Result<FileId> IdOfPath(const std::string& path) override {
    return Call("IdOfPath " + path, [&] { return page_.IdOfPath(path); });
  }
  OpenedFile OpenRegular(const std::string& name) override {
    if (Status s = Enter("OpenRegular " + name); !s.ok()) return {.status = s};
    return page_.OpenRegular(name);
  }
  Status MayReplace(const std::string& name) override {
    return Call("MayReplace " + name, [&] { return page_.MayReplace(name); });
  }
  Status MayRemove(const std::string& name) override {
    return Call("MayRemove " + name, [&] { return page_.MayRemove(name); });
  }
  Result<int> Claim(const std::string& name, int read_fd) override {
    return Call("Claim " + name, [&] { return page_.Claim(name, read_fd); });
  }
  void Unclaim(int fd) override {
    if (Enter("Unclaim").ok()) page_.Unclaim(fd);
  }
  Result<Temporary> CreateTemporary(const std::string& name, bool stand_in) override {
    return Call("CreateTemporary " + name, [&] { return page_.CreateTemporary(name, stand_in); });
  }
  Status GiveName(int fd, const std::string& name) override {
    return Call("GiveName " + name, [&] { return page_.GiveName(fd, name); });
  }
  Status CarryAttributes(int from_fd, const std::string& from_name, int to_fd,
                         bool copy_owner) override {
    return Call("CarryAttributes",
                [&] { return page_.CarryAttributes(from_fd, from_name, to_fd, copy_owner); });
  }
  Result<int> CreateNamed(const std::string& name) override {
    return Call("CreateNamed " + name, [&] { return page_.CreateNamed(name); });
  }
  Result<int> OpenToRead(const std::string& name) override {
    return Call("OpenToRead " + name, [&] { return page_.OpenToRead(name); });
  }
  Result<size_t> ReadAt(int fd, int64_t offset, char* buffer, size_t n) override {
    if (Status s = Enter("ReadAt"); !s.ok()) return Status::ReadFailed(s.error());
    return page_.ReadAt(fd, offset, buffer, n);
  }
  Status Write(int fd, const char* data, size_t n) override {
    return Call("Write", [&] { return page_.Write(fd, data, n); });
  }
  Status Sync(int fd) override {
    return Call("Sync", [&] { return page_.Sync(fd); });
  }
  Status Close(int fd) override {
    return Call("Close", [&] { return page_.Close(fd); });
  }
  Status SyncDirectory() override {
    return Call("SyncDirectory", [&] { return page_.SyncDirectory(); });
  }
  Result<bool> LinkOpened(int fd, const std::string& read_as, const std::string& to) override {
    return Call("LinkOpened " + to, [&] { return page_.LinkOpened(fd, read_as, to); });
  }
  Result<bool> KeepAside(const std::string& from, const std::string& to) override {
    return Call("KeepAside " + to, [&] { return page_.KeepAside(from, to); });
  }
  Result<bool> Rename(const std::string& from, const std::string& to, Renaming how) override {
    const std::string call = how == Renaming::kExchanging ? "Exchange "
                             : how == Renaming::kIfFree   ? "MoveIfFree "
                                                          : "Move ";
    return Call(call + from + " " + to, [&] { return page_.Rename(from, to, how); });
  }
  Status Remove(const std::string& name) override {
    return Call("Remove " + name, [&] { return page_.Remove(name); });
  }
  void RemoveOnSignal(const std::string& name) override { page_.RemoveOnSignal(name); }
  // The browser's clock; no run here waits.
  void Sleep(std::chrono::milliseconds pause) override { page_.Sleep(pause); }
  void Block() override {}
  void Unblock() override {}

 private:
  // Counts the call and applies the fault due at it. After a kill nothing reaches the
  // folder, as nothing does from a closed tab.
  Status Enter(const std::string& call) {
    if (dead_) return Status::WriteFailed(EIO);
    ++calls_;
    log_.push_back(call);
    if (calls_ == meanwhile_at_ && meanwhile_) meanwhile_(*this);
    TestUse(folder_);
    if (calls_ != fault_at_ || fault_ == Fault::kNone) return {};
    if (fault_ == Fault::kKill) dead_ = true;
    return Status::WriteFailed(EIO);
  }
  template <class Step>
  auto Call(const std::string& call, Step step) -> decltype(step()) {
    if (Status s = Enter(call); !s.ok()) return s;
    return step();
  }

  int folder_;
  ReplaceDisk& page_ = songlib::SystemDisk();
  bool dead_ = false;
  int calls_ = 0, fault_at_ = 0;
  Fault fault_ = Fault::kNone;
  std::vector<std::string> log_;
};

class PageDiskTest : public ::testing::TestWithParam<Kind> {};

TEST_P(PageDiskTest, EveryCallOfALoadFailingOrCutOffKeepsEveryVersion) {
  DisturbEveryCallOfALoad<PageDisk>(GetParam(), false, kTabFaults);
  if (GetParam().links) DisturbEveryCallOfALoad<PageDisk>(GetParam(), true, kTabFaults);
}

TEST_P(PageDiskTest, EveryCallOfASaveFailingOrCutOffKeepsTheTrackFileWhole) {
  DisturbEveryCallOfASave<PageDisk>(GetParam(), kTabFaults);
}

TEST_P(PageDiskTest, AFileThatComesMeanwhileUnderTheTargetsNameIsKept) {
  KeepEveryNewcomer<PageDisk>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(PageFolders, PageDiskTest, ::testing::ValuesIn(kPageKinds), KindName);

// What the browser's folders cannot give, as it is: the song is looked at just before the
// new one is moved over its name, and a file that comes between the two is written over.
// The page's downloads, which exchange names, keep it.
TEST(PageDiskWindowTest, AFileThatComesBetweenTheLastLookAndTheMoveIsLostOnlyInAFolder) {
  for (const Kind& kind : kPageKinds) {
    PageDisk disk(kind);
    PutLoad(disk);
    PageDisk plain(disk);
    ASSERT_TRUE(RunOnce(plain, true, kNewSong).status.ok());
    const std::vector<std::string>& calls = plain.log();
    // The step that gives the new song its name: an exchange where there is one, else
    // the move after the refused exchange and the last look.
    const std::string step =
        kind.exchange ? "Exchange marvoln.tmp b.SNG" : "Move marvoln.tmp b.SNG";
    size_t move = 0;
    while (move < calls.size() && calls[move] != step) ++move;
    ASSERT_LT(move, calls.size()) << kind.what;
    disk.meanwhile_at_ = static_cast<int>(move) + 1;
    disk.meanwhile_ = [](PageDisk& d) {
      d.Move("b.SNG", "moved");
      d.Put("b.SNG", "someone else's");
    };
    Ending end = RunOnce(disk, true, kNewSong);
    if (kind.exchange) {
      EXPECT_EQ(end.status.code(), Status::Code::kChanged) << kind.what;
      EXPECT_EQ(disk.Bytes("b.SNG"), "someone else's") << kind.what;
    } else {
      EXPECT_TRUE(end.status.ok()) << kind.what;
      EXPECT_EQ(disk.Bytes("b.SNG"), kNewSong) << kind.what;
      EXPECT_FALSE(Somewhere(disk, "someone else's")) << kind.what << ": " << Describe(disk);
    }
  }
}

}  // namespace

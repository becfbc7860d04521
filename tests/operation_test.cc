// The save and the load (saver/save.h, loader/load.h) over the files of a run kept in
// memory: what each refusal says, on which stream, with which status, and how far the run
// got (the prompt, the lock, the new file, the commit), for every check the operations
// make, whichever front end supplies the files.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "loader/load.h"
#include "saver/save.h"
#include "songlib/run.h"
#include "tests/fdbytes.h"
#include "tests/songbuilder.h"

namespace {

using songlib::FileId;
using songlib::FileKind;
using songlib::FileReplacement;
using songlib::OpenedFile;
using songlib::Output;
using songlib::ReplacedFile;
using songlib::Result;
using songlib::SongFile;
using songlib::Status;
using songlib::TrackFile;

// A directory in memory: names to files, each file its bytes and a number of its own. It
// counts the calls a run makes into it.
class MemoryFiles final : public songlib::Front {
 public:
  struct File {
    std::string bytes;
    // Stands for the file's identity: names sharing a number are the same file. Put draws a new
    // one even for a name that exists, while Link copies the old one.
    uint64_t inode;
  };

  // `song` and `track` are looked up as given, with no extension added. A test that wants no song
  // passes "missing", which no Put has stored.
  MemoryFiles(std::string song, std::string track)
      : song_(std::move(song)), track_(std::move(track)) {}

  // ---- the test's side ----
  void Put(const std::string& name, const std::string& bytes) { files_[name] = {bytes, ++inodes_}; }
  // A second name of a file.
  void Link(const std::string& from, const std::string& to) { files_[to] = files_.at(from); }
  // Null when the name is absent. The pointer leads into the map, so a later Put on that name
  // changes what it shows; copy the bytes to compare before and after.
  const File* At(const std::string& name) const {
    auto at = files_.find(name);
    return at == files_.end() ? nullptr : &at->second;
  }
  // What the run did, in order.
  const std::vector<std::string>& steps() const { return steps_; }
  // The calls the run made into the files, of every stage, by what they asked: "identify
  // b.SNG" for the identity of a descriptor reading b.SNG or of that name.
  const std::map<std::string, int>& calls() const { return calls_; }

  bool song_elsewhere = false;       // the song chosen is not the directory's
  std::set<std::string> protected_;  // may not be replaced
  std::set<std::string> read_only;   // of those, may be read but not written
  // Answers handed back by the stage each one belongs to. A default Status is ok, so a test sets
  // just the one that is to refuse.
  Status own_names, lock, create, commit, left_behind;
  // Where the track is made for the run from a second song that was refused (the page's
  // move): the status that refusal ends with.
  std::optional<int> track_refused;
  // Done to the directory while the question waits, as another program would.
  std::function<void(MemoryFiles&)> meanwhile;

  // ---- the operation's side ----
  SongFile FindSong() override {
    // The song is counted, opened and checked here in one go. A missing song is an answer with a
    // verdict and a status, not an exception.
    ++calls_["find song"];
    SongFile song;
    if (!Open(song, song_)) {
      song.verdict = songlib::Verdict::kMissing;
      // The extension is added for the message alone: "missing" is reported as "missing.SNG".
      song.name = song_ + ".SNG";
      song.status = Status::Missing(ENOENT).In(song.name);
      return song;
    }
    songlib::Input in(song.fd, song_);
    // CheckSong's result overwrites what Open put into `song`, so the target can be set only after
    // this line.
    song = songlib::CheckSong(in);
    song.target = song_;
    return song;
  }
  songlib::TrackFound FindTrackFile(songlib::Console&) override {
    ++calls_["find track file"];
    // An engaged status ends the run with that number and without a word from the load: the case
    // that sets 0 expects status 0, empty output and no prompt.
    if (track_refused) return {TrackFile(), track_refused};
    TrackFile track;
    if (!Open(track, track_)) {
      track.verdict = songlib::Verdict::kMissing;
      track.name = track_;
      track.status = Status::Missing(ENOENT).In(track_);
      return {track, std::nullopt};
    }
    songlib::Input in(track.fd, track_);
    return {songlib::CheckTrackFile(in), std::nullopt};
  }
  // Names here match byte for byte, so the stored name is the one asked for, whether or not such a
  // file exists.
  std::string StoredName(const std::string& name, bool) override {
    ++calls_["stored name " + name];
    return name;
  }
  // Identity by name, as the directory stands now. Linked names give the same inode, which is how
  // a track file that is also b.BAK or marvoln.tmp is found out. A name with no file gives ENOENT,
  // and the question is counted all the same.
  Result<FileId> Identify(const std::string& name) override {
    ++calls_["identify " + name];
    const File* file = At(name);
    if (!file) return Status::Missing(ENOENT).In(name);
    return FileId{1, file->inode, static_cast<int64_t>(file->bytes.size()), true};
  }
  // Identity by descriptor, taken from what Open recorded. If the name has been Put anew since,
  // this still gives the inode of the file that was opened. A descriptor that Open did not make
  // gives EBADF and is not counted. The count shares its key with the lookup by name, so "identify
  // b.SNG" sums both.
  Result<FileId> Identify(const songlib::Found& found) override {
    auto at = opened_.find(found.fd);
    if (at == opened_.end()) return Status::ReadFailed(EBADF);
    ++calls_["identify " + at->second.name];
    return FileId{1, at->second.inode, 0, true};
  }
  bool IsTheDirectorysSong(SongFile&) override {
    ++calls_["the directory's song"];
    return !song_elsewhere;
  }
  // Refuses for names in protected_ alone; read_only has no say here, so a name meant to be
  // write-protected has to be in both sets.
  Status CheckReplaceable(const std::string& name) override {
    ++calls_["replaceable " + name];
    return protected_.count(name) ? Status::CannotOpen(EACCES).In(name) : Status();
  }
  bool WriteProtected(const std::string& name) override {
    ++calls_["write-protected " + name];
    return read_only.count(name) > 0;
  }
  // Keeps a copy of the request, since the later stages work from replaced_: OpenTarget reads its
  // target, Commit its target and backup. The stages hold a reference to this object and must not
  // outlive it.
  std::unique_ptr<songlib::Replacement> Replace(const ReplacedFile& file) override {
    ++calls_["replace"];
    replaced_ = file;
    return std::make_unique<Checked>(*this);
  }

 private:
  // The last stage, the new file's content. It owns nothing: the descriptor belongs to
  // descriptors_ and its number is in made_.
  class Made final : public songlib::NewContent {
   public:
    explicit Made(MemoryFiles& files) : files_(files) {}
    int fd() const override { return files_.made_; }
    std::string path() const override { return "marvoln.tmp"; }
    // Puts the new content in place the way a rename would: the backup name takes over the old
    // file, inode included, and the target becomes a new file.
    Status Commit(int) override {
      ++files_.calls_["commit"];
      files_.steps_.push_back("commit");
      const Status& commit = files_.commit;
      // kNotOnDisk is the one failure that still replaces the files, because it reports a sync
      // that failed after the replacement. Any other failure returns here with the directory
      // untouched.
      if (!commit.ok() && commit.code() != Status::Code::kNotOnDisk) return commit;
      const ReplacedFile& replaced = files_.replaced_;
      // This has to come before the Put below, or the backup would receive the new content in
      // place of the old song.
      if (!replaced.backup.empty())
        files_.files_[replaced.backup] = files_.files_.at(replaced.target);
      files_.Put(replaced.target, fdbytes::ContentsOf(files_.made_));
      return commit;
    }
    Status LeftBehind() const override { return files_.left_behind; }

   private:
    MemoryFiles& files_;
  };

  // The stage under the lock. Its calls add the steps "read again" and "create", by which the
  // tests see how far a run got.
  class Locked final : public songlib::LockedReplacement {
   public:
    explicit Locked(MemoryFiles& files) : files_(files) {}
    // Opens the target afresh from the directory, so it sees what `meanwhile` did after the first
    // reading. If the target has gone, the answer is kMissing with fd -1.
    OpenedFile OpenTarget() override {
      ++files_.calls_["open target"];
      files_.steps_.push_back("read again");
      SongFile again;
      if (!files_.Open(again, files_.replaced_.target))
        return {.fd = -1, .kind = FileKind::kMissing, .status = Status::Missing(ENOENT)};
      return {.fd = again.fd, .kind = FileKind::kRegular, .status = {}};
    }
    // Only counted. No change to a watched file is noticed here; a test that wants one reported
    // sets `lock` or `commit` to that status.
    void Watch(const std::string& path, const FileId&, bool) override {
      ++files_.calls_["watch " + path];
    }
    Result<std::unique_ptr<songlib::NewContent>> Create(int, bool) override {
      ++files_.calls_["create"];
      // Noted before the refusal below, so a run whose new file cannot be made still ends its
      // steps with "create".
      files_.steps_.push_back("create");
      if (!files_.create.ok()) return files_.create;
      // The new file starts empty. The run writes through the descriptor, and nothing reaches
      // files_ until Commit reads the bytes back.
      files_.descriptors_.push_back(std::make_unique<fdbytes::Descriptor>(fdbytes::FileWith("")));
      files_.made_ = files_.descriptors_.back()->fd();
      return std::unique_ptr<songlib::NewContent>(std::make_unique<Made>(files_));
    }

   private:
    MemoryFiles& files_;
  };

  // The stage before the lock, where a run asks about its own names. Nothing here adds to the
  // steps, so a refusal at this stage leaves them empty.
  class Checked final : public songlib::Replacement {
   public:
    explicit Checked(MemoryFiles& files) : files_(files) {}
    std::vector<std::string> OwnPaths() const override {
      ++files_.calls_["own paths"];
      // The same name for a save and a load. A test can link another file to it to make that file
      // the run's own.
      return {"marvoln.tmp"};
    }
    Status CheckOwnNames() const override {
      ++files_.calls_["own names"];
      return files_.own_names;
    }
    std::vector<std::string> LeftoversToRemove() const override {
      ++files_.calls_["leftovers"];
      return {};
    }
    Result<std::unique_ptr<songlib::LockedReplacement>> Lock(
        const FileReplacement::Waiting&) override {
      ++files_.calls_["lock"];
      files_.steps_.push_back("lock");
      // Runs before the lock's answer, so the change falls after the first checks and before
      // OpenTarget. With "not a song" put at b.SNG, the steps end at "read again".
      if (files_.meanwhile) files_.meanwhile(files_);
      if (!files_.lock.ok()) return files_.lock;
      return std::unique_ptr<songlib::LockedReplacement>(std::make_unique<Locked>(files_));
    }

   private:
    MemoryFiles& files_;
  };

  // Gives `found` a descriptor on a copy of the file's bytes, so a later Put does not reach a
  // reader that is already open. Returns false and leaves `found` as it was when the name is
  // absent.
  bool Open(songlib::Found& found, const std::string& name) {
    const File* file = At(name);
    if (!file) return false;
    // The owner stays in descriptors_ for as long as this object lives, because `found` receives
    // just the number.
    descriptors_.push_back(std::make_unique<fdbytes::Descriptor>(fdbytes::FileWith(file->bytes)));
    found.fd = descriptors_.back()->fd();
    found.name = name;
    opened_[found.fd] = {file->inode, name};
    return true;
  }

  std::string song_, track_;
  std::map<std::string, File> files_;
  uint64_t inodes_ = 0;
  struct Opened {
    uint64_t inode;
    std::string name;
  };
  // By descriptor: the inode and name a file had when it was opened.
  std::map<int, Opened> opened_;
  std::vector<std::unique_ptr<fdbytes::Descriptor>> descriptors_;
  ReplacedFile replaced_;
  // The new file's descriptor, -1 until Create has succeeded.
  int made_ = -1;
  std::vector<std::string> steps_;
  std::map<std::string, int> calls_;
};

// What a run left for the caller: its status and all the bytes of both streams.
struct Said {
  int status;
  std::string out, err;
};

// The operation run on `files`, answered `reply`, in UTF-8.
template <typename Operation>
Said RunOn(MemoryFiles& files, int t, const std::string& reply, Operation operation) {
  // The reply is in place before the run starts, so the prompt finds its answer without waiting.
  fdbytes::Descriptor out(fdbytes::FileWith("")), err(fdbytes::FileWith("")),
      in(fdbytes::FileWith(reply));
  int status;
  {
    // The inner scope ends the console before the streams are read back, so they are read once it
    // is done with them.
    songlib::Console console(songlib::TextCodec::ForCodeset("UTF-8"), out.fd(), err.fd(), in.fd());
    status = operation(console, files, t);
  }
  return {status, out.Contents(), err.Contents()};
}

// Looked for in standard error to tell whether the question was asked, so it has to match the
// program's text byte for byte.
const std::string kPrompt = "これで良ろしければ Y を入力して下さい。";
const std::string kDone = "\n\t\t\t処理を正常終了します。\n\n";

class OperationTest : public ::testing::Test {
 protected:
  // The song is built from the plan, and the expected files are later worked out from the same
  // plan, so plan_ and song_ must stay a pair.
  OperationTest() {
    plan_ = songbuilder::DemoSong(songlib::FormatVersion::k1, 30, 5);
    song_ = songbuilder::BuildSong(plan_);
    track_file_ = songbuilder::BuildTrackFile(songlib::FormatVersion::k1, 3, {"Drums", 56, -1});
  }
  songbuilder::SongPlan plan_;
  std::string song_, track_file_;
};

// Each row differs from "done" in one thing, so its words and steps show which check stopped the
// run. The status alone does not tell: a wrong track number or a file that is no track file ends
// with 0, as success does, so the prompt and the steps are compared too.
TEST_F(OperationTest, LoadRefusesInItsOrderWithItsWordsAndGoesNoFurther) {
  const std::string v2_track =
      songbuilder::BuildTrackFile(songlib::FormatVersion::k2, 3, {"Drums", 56, -1});
  struct Case {
    const char* what;
    std::function<void(MemoryFiles&)> setup;
    int t;
    std::string reply;
    int status;
    std::string out;                 // all of standard output
    std::string err_has;             // in standard error ("" for nothing to look for)
    bool asked;                      // the prompt was shown
    std::vector<std::string> steps;  // what the run went on to do
  } cases[] = {
      {"done",
       [](MemoryFiles&) {},
       5,
       "y\n",
       0,
       "",
       kDone,
       true,
       {"lock", "read again", "create", "commit"}},
      {"declined", [](MemoryFiles&) {}, 5, "n\n", 0, "", "処理を打ち切ります。", true, {}},
      {"no song",
       [](MemoryFiles&) {},
       5,
       "y\n",
       255,
       "",
       "\n受け側ファイル missing.SNG が見つかりません\n",
       false,
       {}},
      {"track taken from a second song that is refused",
       [](MemoryFiles& f) { f.track_refused = 0; },
       5,
       "y\n",
       0,
       "",
       "",
       false,
       {}},
      {"track number out of range",
       [](MemoryFiles&) {},
       11,
       "y\n",
       0,
       "",
       "\nトラック指定 11 が間違いです（１≦１０）\n",
       false,
       {}},
      {"track data that is no track file",
       [](MemoryFiles& f) { f.Put("a.TR3", "not one"); },
       5,
       "y\n",
       0,
       "",
       "\n=== ﾄﾗｯｸﾃﾞｰﾀ a.TR3 は QUILDEXで作成されたデータではありません ===\n",
       false,
       {}},
      {"versions differ",
       [&](MemoryFiles& f) { f.Put("a.TR3", v2_track); },
       5,
       "y\n",
       255,
       "",
       "ＳＮＧデータのバージョンが同じではありません。\n",
       false,
       {}},
      {"song cut short",
       [&](MemoryFiles& f) { f.Put("b.SNG", song_.substr(0, song_.size() - 9)); },
       5,
       "y\n",
       255,
       "",
       "\n=== b.SNG が「Track 10」の途中で終わっています（9 バイト不足） ===\n",
       false,
       {}},
      {"song chosen from elsewhere",
       [](MemoryFiles& f) { f.song_elsewhere = true; },
       5,
       "y\n",
       255,
       "",
       "\n=== 受け側 b.SNG は、書き込むフォルダーのファイルではありません ===\n",
       false,
       {}},
      {"track file that is the backup",
       [](MemoryFiles& f) { f.Link("a.TR3", "b.BAK"); },
       5,
       "y\n",
       255,
       "",
       "\n=== トラックデータ a.TR3 は b.BAK と同じファイルです ===\n",
       false,
       {}},
      {"track file that is the load's own",
       [](MemoryFiles& f) { f.Link("a.TR3", "marvoln.tmp"); },
       5,
       "y\n",
       255,
       "",
       "\n=== トラックデータ a.TR3 は marvoln.tmp と同じファイルです ===\n",
       false,
       {}},
      {"song write-protected",
       [](MemoryFiles& f) {
         // Both sets are needed: the first makes CheckReplaceable refuse, the second makes
         // WriteProtected answer yes, and the message then speaks of write protection. The backup
         // in the next case is in the first set only and is reported as a file that cannot be
         // opened.
         f.protected_.insert("b.SNG");
         f.read_only.insert("b.SNG");
       },
       5,
       "y\n",
       255,
       "",
       "\n=== 受け側 b.SNG は書き込み禁止です ===\n",
       false,
       {}},
      {"backup write-protected",
       [](MemoryFiles& f) { f.protected_.insert("b.BAK"); },
       5,
       "y\n",
       255,
       "\nb.BAK ファイルがオープン出来ません\n",
       "",
       false,
       {}},
      {"own name another user's",
       [](MemoryFiles& f) { f.own_names = Status::WriteFailed(EPERM).In("marvoln.tmp"); },
       5,
       "y\n",
       255,
       "",
       "\nmarvoln.tmp ファイルに書き込めません（Operation not permitted）\n",
       false,
       {}},
      {"directory held by another run",
       [](MemoryFiles& f) { f.lock = Status::Busy().In("."); },
       5,
       "y\n",
       255,
       "",
       "は別の処理が使用中です（10 秒待ちました） ===\n",
       true,
       {"lock"}},
      {"directory switched during the prompt",
       [](MemoryFiles& f) { f.lock = Status::Changed().In("current/"); },
       5,
       "y\n",
       255,
       "",
       "\n=== current/ が処理の途中で変更されました ===\n",
       true,
       {"lock"}},
      {"song no longer song data under the lock",
       [](MemoryFiles& f) { f.meanwhile = [](MemoryFiles& m) { m.Put("b.SNG", "not a song"); }; },
       5,
       "y\n",
       255,
       "",
       "\n=== b.SNG が処理の途中で変更されました ===\n",
       true,
       {"lock", "read again"}},
      {"new file that cannot be made",
       [](MemoryFiles& f) { f.create = Status::CannotOpen(EACCES).In("marvoln.tmp"); },
       5,
       "y\n",
       255,
       "\nmarvoln.tmp ファイルがオープン出来ません\n",
       "",
       true,
       {"lock", "read again", "create"}},
      {"commit refused",
       [](MemoryFiles& f) { f.commit = Status::WriteFailed(EIO).In("b.BAK"); },
       5,
       "y\n",
       255,
       "",
       "\nb.BAK ファイルに書き込めません（Input/output error）\n",
       true,
       {"lock", "read again", "create", "commit"}},
      {"song read again that fails",
       [](MemoryFiles& f) { f.commit = Status::ReadFailed(EIO).In("b.SNG"); },
       5,
       "y\n",
       255,
       "",
       "\nb.SNG ファイルが読めません（Input/output error）\n",
       true,
       {"lock", "read again", "create", "commit"}},
      {"commit whose last sync failed",
       [](MemoryFiles& f) { f.commit = Status::NotOnDisk(EIO).In("b.SNG"); },
       5,
       "y\n",
       1,
       "",
       "\nb.SNG は置き換えましたが、まだディスクに書き込まれていない可能性があります"
       "（Input/output error）\n",
       true,
       {"lock", "read again", "create", "commit"}},
  };
  for (const Case& c : cases) {
    // The comparison goes through std::string because `what` is a char pointer. Even in the "no
    // song" case b.SNG is in the directory, under a name the run does not ask for.
    MemoryFiles files(std::string(c.what) == "no song" ? "missing" : "b.SNG", "a.TR3");
    files.Put("b.SNG", song_);
    files.Put("b.BAK", "the backup of an earlier run");
    files.Put("a.TR3", track_file_);
    // After the Puts, so that a case can overwrite or relink any of the three files.
    c.setup(files);
    // A copy, taken after setup: one case links b.BAK to the track file, and the commit changes
    // the entry in place.
    const std::string backup_before = files.At("b.BAK")->bytes;
    const Said said = RunOn(files, c.t, c.reply, loader::Load);
    EXPECT_EQ(said.status, c.status) << c.what << "\n" << said.err;
    EXPECT_EQ(said.out, c.out) << c.what;
    // An empty err_has is found at position 0, so such a row passes here whatever was said.
    EXPECT_NE(said.err.find(c.err_has), std::string::npos) << c.what << "\n" << said.err;
    EXPECT_EQ(said.err.find(kPrompt) != std::string::npos, c.asked) << c.what << "\n" << said.err;
    EXPECT_EQ(files.steps(), c.steps) << c.what;
    const bool changed = files.At("b.BAK")->bytes != backup_before;
    // Four steps mean the commit was reached, and 255 that it refused. So the files change for
    // "done" (status 0) and for the failed last sync (status 1), but not for "commit refused",
    // which has four steps and 255.
    EXPECT_EQ(changed, c.status != 255 && c.steps.size() == 4) << c.what;
    if (changed) {
      // Compared inside EXPECT_TRUE so that a failure does not print two binary files. The 5 is
      // the track number of the rows that get this far.
      EXPECT_TRUE(files.At("b.SNG")->bytes ==
                  songbuilder::ExpectedLoad(plan_, song_, 5, track_file_))
          << c.what;
      EXPECT_TRUE(files.At("b.BAK")->bytes == song_) << c.what;
    }
  }
}

// A save does not read its target again, so a full run has three steps, not four. Two answers
// differ from the load's: a missing song is reported on standard output, and a protected target is
// refused only after the prompt.
TEST_F(OperationTest, SaveRefusesInItsOrderWithItsWordsAndGoesNoFurther) {
  struct Case {
    const char* what;
    std::function<void(MemoryFiles&)> setup;
    int t;
    int status;
    std::string out, err_has;
    bool asked;
    std::vector<std::string> steps;
  } cases[] = {
      {"done", [](MemoryFiles&) {}, 3, 0, "", kDone, true, {"lock", "create", "commit"}},
      {"no song",
       [](MemoryFiles&) {},
       3,
       255,
       "\n送り側ファイル missing.SNG が見つかりません\n",
       "",
       false,
       {}},
      {"no song data",
       [](MemoryFiles& f) { f.Put("b.SNG", "not a song at all"); },
       3,
       0,
       "",
       "\n=== 送り側 b.SNG がＳＮＧデータではありません ===\n",
       false,
       {}},
      {"track file that is the song",
       [](MemoryFiles& f) { f.Link("b.SNG", "b.TR3"); },
       3,
       255,
       "",
       "\n=== b.TR3 は b.SNG と同じファイルです ===\n",
       false,
       {}},
      {"track file write-protected",
       [](MemoryFiles& f) { f.protected_.insert("b.TR3"); },
       3,
       255,
       "",
       "\nb.TR3 ファイルがオープン出来ません\n",
       true,
       {}},
      {"track file written where the disk is full",
       [](MemoryFiles& f) { f.commit = Status::WriteFailed(ENOSPC).In("b.TR3"); },
       3,
       255,
       "",
       "\nb.TR3 ファイルに書き込めません（No space left on device）\n",
       true,
       {"lock", "create", "commit"}},
  };
  for (const Case& c : cases) {
    MemoryFiles files(std::string(c.what) == "no song" ? "missing" : "b.SNG", "");
    files.Put("b.SNG", song_);
    files.Put("b.TR3", "the track file of an earlier run");
    c.setup(files);
    // Taken after setup, since one case links b.TR3 to the song itself; what counts is that the
    // run leaves it alone.
    const std::string track_file_before = files.At("b.TR3")->bytes;
    const Said said = RunOn(files, c.t, "y\n", saver::Save);
    EXPECT_EQ(said.status, c.status) << c.what << "\n" << said.err;
    EXPECT_EQ(said.out, c.out) << c.what;
    EXPECT_NE(said.err.find(c.err_has), std::string::npos) << c.what << "\n" << said.err;
    EXPECT_EQ(said.err.find(kPrompt) != std::string::npos, c.asked) << c.what << "\n" << said.err;
    EXPECT_EQ(files.steps(), c.steps) << c.what;
    const std::string& track_file = files.At("b.TR3")->bytes;
    // Both conditions are needed: "no song data" ends with 0 but takes no steps, and the full disk
    // takes three steps but ends with 255.
    EXPECT_EQ(track_file != track_file_before, c.steps.size() == 3 && c.status == 0) << c.what;
    if (c.status == 0 && c.steps.size() == 3) {
      EXPECT_TRUE(track_file == songbuilder::ExpectedSave(plan_, song_, 3)) << c.what;
    }
  }
}

// What a small load asks of its files, each question once: which file each source is,
// once for each reading of it; the backup's stored name once; the song's surroundings once.
TEST_F(OperationTest, LoadAsksEachQuestionOnceForEachReading) {
  MemoryFiles files("b.SNG", "a.TR3");
  files.Put("b.SNG", song_);
  files.Put("b.BAK", "the backup of an earlier run");
  files.Put("a.TR3", track_file_);
  const Said said = RunOn(files, 5, "y\n", loader::Load);
  ASSERT_EQ(said.status, 0) << said.err;
  // The whole map is compared, so an extra question fails the test as surely as a missing one. No
  // "write-protected" entry appears: with both names replaceable, that question is not to be
  // asked.
  const std::map<std::string, int> once_each_reading = {
      {"find song", 1},
      {"find track file", 1},
      {"stored name b.BAK", 1},
      {"the directory's song", 1},
      {"identify b.SNG", 2},
      {"identify a.TR3", 2},
      {"replace", 1},
      {"own paths", 1},
      {"identify b.BAK", 1},
      {"identify marvoln.tmp", 1},
      {"replaceable b.SNG", 1},
      {"replaceable b.BAK", 1},
      {"own names", 1},
      {"leftovers", 1},
      {"lock", 1},
      {"open target", 1},
      {"watch b.SNG", 1},
      {"watch a.TR3", 1},
      {"create", 1},
      {"commit", 1},
  };
  EXPECT_EQ(files.calls(), once_each_reading);
  int total = 0;
  for (const auto& [call, n] : files.calls()) total += n;
  // Put into the test report for information, not checked. The map above adds up to 22: twenty
  // entries, two of them counted twice.
  RecordProperty("calls", total);
}

}  // namespace

// The page's calls into the song library. Each runs the programs' own save or load
// (saver/save.h, loader/load.h) over the files the user chose (descriptors of
// songlib/web/files.js) and, where the user opened one, the folder written into: the same
// tests in the same order, the same prompt, listing and bytes. What the operations print
// goes to the page through the console. The file made replaces its target as the
// programs' replacement does (songlib/replace.h), in the folder opened or, where none is,
// in the page's own in memory, whose files the page then offers.
#include <emscripten.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/load.h"
#include "saver/save.h"
#include "songlib/blockio.h"
#include "songlib/codec.h"
#include "songlib/messages.h"
#include "songlib/run.h"
#include "songlib/songfile.h"
#include "songlib/statuses.h"
#include "songlib/walk.h"

namespace {

using namespace songlib;

// Whether the page is to show the file made as done: the run got to its done message.
constexpr int kDone = 1;
constexpr int kNothing = 0;
// Room for a file's name, or a reason, that JavaScript hands back: a name of 255 UTF-16
// units takes at most three bytes a unit.
constexpr int kNameRoom = 1024;

// Everything said from here on is a refusal, for the page to show as such.
EM_JS(void, WebRefusing, (), { Module.files.refusing(); });

// What a chosen file holds, as JSON, for the page to show before anything is pressed.
EM_JS(void, WebDescribed, (int fd, const char* json),
      { Module.files.described(fd, UTF8ToString(json)); });

// Which file a descriptor reads, and which file the page's name `name` is (the run's
// folder's file of that name, else a file chosen under it): [device, inode, size] into
// `out`; WebIdentityOfName gives 0 where there is none.
EM_JS(int, WebIdentity, (int fd, double* out), { return Module.disk.idOf(fd, out); });
EM_ASYNC_JS(int, WebIdentityOfName, (const char* name, double* out),
            { return await Module.disk.idOfPath(UTF8ToString(name), out); });
EM_JS(void, WebStoredName, (const char* name, char* stored, int size),
      { stringToUTF8(Module.files.storedName(UTF8ToString(name)), stored, size); });
// Whether the song chosen is the run's folder's file of its name (1), another file (0) or
// whether the folder has no file of that name (-1); 1 where no folder is open.
EM_ASYNC_JS(int, WebInFolder, (int fd), { return await Module.files.inFolder(fd); });
// Why the folder's `name` may not be replaced: "directory", "name" (one the browser does
// not take), "protected" (a file it may not write), or "".
EM_ASYNC_JS(void, WebReplaceable, (const char* name, char* why, int size),
            { stringToUTF8(await Module.files.replaceable(UTF8ToString(name)), why, size); });
// A load's song in the run's folder where that is the page's own in memory.
EM_JS(void, WebHoldSong, (int fd), { Module.disk.holdSong(fd); });
// The commit of the new content `new_fd`, replacing `name` as read from `read_fd` (and
// keeping `backup`, or ""), begins, and ends: in a folder opened, said with its progress;
// in the folder in memory, what it made offered.
EM_JS(void, WebCommitting, (int new_fd, int read_fd, const char* name, const char* backup),
      { Module.disk.committing(new_fd, read_fd, UTF8ToString(name), UTF8ToString(backup)); });
EM_JS(void, WebCommitted, (const char* name, const char* backup, int failed),
      { Module.disk.committed(UTF8ToString(name), UTF8ToString(backup), failed ? true : false); });

// A file made, opened to be read as a file chosen under `name` is.
// It is the file `from_fd` it was made from, to the tests of what the run may read.
EM_JS(int, WebOpenMade, (int fd, const char* name, int from_fd), {
  const made = Module.files.made(fd);
  const from = Module.files.table.get(from_fd);
  return Module.files.open(made.blob, UTF8ToString(name), {id : from.id, stamp : from.stamp});
});
EM_JS(void, WebClose, (int fd), { Module.files.close(fd); });

Console& TheConsole() {
  static Console console(TextCodec::FromLocale());
  return console;
}

Result<FileId> IdFrom(int found, const double (&id)[3]) {
  if (found <= 0) return Status::Missing(ENOENT);
  return FileId{static_cast<uint64_t>(id[0]), static_cast<uint64_t>(id[1]),
                static_cast<int64_t>(id[2]), true};
}

// Why the run's folder would not let `name` be replaced, "" where it would.
std::string WhyNotReplaceable(const std::string& name) {
  char why[kNameRoom];
  WebReplaceable(name.c_str(), why, sizeof why);
  return why;
}

// The library's replacement over the run's folder (songlib/web/replace.cc), its commit
// told to the page: in a folder opened, what is written and how far; in the folder in
// memory, the files it made, offered.
class PageContent final : public NewContent {
 public:
  PageContent(std::unique_ptr<NewContent> content, ReplacedFile file, bool& committed)
      : content_(std::move(content)), file_(std::move(file)), committed_(committed) {}
  int fd() const override { return content_->fd(); }
  std::string path() const override { return content_->path(); }
  Status Commit(int backup_from_fd) override {
    WebCommitting(content_->fd(), backup_from_fd, file_.target.c_str(), file_.backup.c_str());
    Status s = content_->Commit(backup_from_fd);
    committed_ = s.ok();
    WebCommitted(file_.target.c_str(), file_.backup.c_str(), s.ok() ? 0 : 1);
    return s;
  }
  Status LeftBehind() const override { return content_->LeftBehind(); }
  bool BackupLeftAside() const override { return content_->BackupLeftAside(); }

 private:
  std::unique_ptr<NewContent> content_;
  ReplacedFile file_;
  bool& committed_;
};

class PageLocked final : public LockedReplacement {
 public:
  PageLocked(std::unique_ptr<LockedReplacement> locked, ReplacedFile file, bool& committed)
      : locked_(std::move(locked)), file_(std::move(file)), committed_(committed) {}
  OpenedFile OpenTarget() override { return locked_->OpenTarget(); }
  void Watch(const std::string& path, const FileId& id, bool size_too) override {
    locked_->Watch(path, id, size_too);
  }
  Result<std::unique_ptr<NewContent>> Create(int like_fd, bool copy_owner) override {
    Result<std::unique_ptr<NewContent>> made = locked_->Create(like_fd, copy_owner);
    if (!made.ok()) return made.status();
    return std::unique_ptr<NewContent>(
        std::make_unique<PageContent>(std::move(*made), file_, committed_));
  }

 private:
  std::unique_ptr<LockedReplacement> locked_;
  ReplacedFile file_;
  bool& committed_;
};

class PageReplacement final : public Replacement {
 public:
  PageReplacement(const ReplacedFile& file, bool& committed)
      : replacement_(ReplaceOn(file, SystemDisk(), SystemSignals())),
        file_(file),
        committed_(committed) {}
  std::vector<std::string> OwnPaths() const override { return replacement_->OwnPaths(); }
  Status CheckOwnNames() const override { return replacement_->CheckOwnNames(); }
  std::vector<std::string> LeftoversToRemove() const override {
    return replacement_->LeftoversToRemove();
  }
  Result<std::unique_ptr<LockedReplacement>> Lock(
      const FileReplacement::Waiting& waiting) override {
    Result<std::unique_ptr<LockedReplacement>> locked = replacement_->Lock(waiting);
    if (!locked.ok()) return locked.status();
    return std::unique_ptr<LockedReplacement>(
        std::make_unique<PageLocked>(std::move(*locked), file_, committed_));
  }

 private:
  std::unique_ptr<Replacement> replacement_;
  ReplacedFile file_;
  bool& committed_;
};

// Where a load's track comes from in the page: a track file chosen, or a track of a second
// song, made into a file of the page's by the save's own step (the page's move).
struct TrackSource {
  int fd;
  std::string name;
  bool from_song = false;
  int from_track = 0;  // of the second song
  int taken_fd = -1;   // the track file made from it
};

// A run in the page. The song and the track data are those chosen; a name of the run
// stands for a file chosen under it, or the folder's file of that name.

class PageFront final : public Front {
 public:
  PageFront(int song_fd, std::string song_name, TrackSource track = {-1, ""})
      : song_fd_(song_fd), song_name_(std::move(song_name)), track_(std::move(track)) {
    // Where no folder is open, a load replaces the song in the page's own folder.
    if (track_.fd >= 0) WebHoldSong(song_fd_);
  }
  ~PageFront() override {
    if (taken_read_fd_ >= 0) WebClose(taken_read_fd_);
  }
  PageFront(const PageFront&) = delete;
  PageFront& operator=(const PageFront&) = delete;

  SongFile FindSong() override {
    // A load replaces the folder's own song: where the folder has no file of its name,
    // the song is missing there, as it is to the programs.
    if (track_.fd >= 0 && WebInFolder(song_fd_) < 0) {
      SongFile missing;
      missing.verdict = Verdict::kMissing;
      missing.status = Status::Missing(ENOENT).In(song_name_);
      missing.name = missing.target = song_name_;
      return missing;
    }
    Input in(song_fd_, song_name_);
    SongFile song = CheckSong(in);
    song.target = song_name_;
    return song;
  }
  TrackFound FindTrackFile(Console& console) override {
    if (!track_.from_song) {
      Input in(track_.fd, track_.name);
      return {CheckTrackFile(in), std::nullopt};
    }
    Input from(track_.fd, track_.name);
    SongFile second = CheckSong(from);
    second.target = track_.name;
    const std::string name =
        StoredName(CompanionName(track_.name, TrackExtension(track_.from_track)), false);
    Output taken(track_.taken_fd, name);
    if (EndStatus end = saver::TakeTrack(console, second, track_.from_track, taken))
      return {TrackFile(), end};
    taken_read_fd_ = WebOpenMade(track_.taken_fd, name.c_str(), track_.fd);
    Input in(taken_read_fd_, name);
    return {CheckTrackFile(in), std::nullopt};
  }
  Result<FileId> Identify(const Found& found) override {
    double id[3] = {};
    return IdFrom(WebIdentity(found.fd, id) == 0 ? 1 : 0, id);
  }
  Result<FileId> Identify(const std::string& name) override {
    double id[3] = {};
    return IdFrom(WebIdentityOfName(name.c_str(), id), id);
  }
  // As the folder would store it: where a file chosen is named so but for case, its name.
  std::string StoredName(const std::string& name, bool /*follow*/) override {
    char stored[kNameRoom];
    WebStoredName(name.c_str(), stored, sizeof stored);
    return stored;
  }
  bool IsTheDirectorysSong(SongFile& song) override { return WebInFolder(song.fd) == 1; }
  // A directory under the name, a name the browser takes no file by, or a file it may not
  // write, cannot be replaced.
  Status CheckReplaceable(const std::string& name) override {
    const std::string reason = WhyNotReplaceable(name);
    if (reason.empty()) return {};
    return Status::CannotOpen(reason == "directory" ? EISDIR
                              : reason == "name"    ? EINVAL
                                                    : EACCES)
        .In(name);
  }
  bool WriteProtected(const std::string& name) override {
    return WhyNotReplaceable(name) == "protected";
  }
  std::unique_ptr<Replacement> Replace(const ReplacedFile& file) override {
    return std::make_unique<PageReplacement>(file, committed_);
  }
  void Refusing() override { WebRefusing(); }

  bool committed() const { return committed_; }

 private:
  int song_fd_;
  std::string song_name_;
  TrackSource track_;
  int taken_read_fd_ = -1;
  bool committed_ = false;
};

// The end of a run: what was said reaches the page before it looks at the result.
int Finish(const PageFront& front) {
  TheConsole().Flush();
  return front.committed() ? kDone : kNothing;
}

// A JSON string of UTF-8 text; a control character, which DecodeCp932 never gives, is
// escaped all the same.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  return out + '"';
}

// The tracks of a song as a walk that only looks finds them: number, name decoded as
// songinfo decodes it, and data length.
class TrackTable : public WalkListener {
 public:
  // The block being read, where the song ends: 0 for the song header, else the track.
  void SongHeaderBegin() override { block_ = 0; }
  void TrackBegin(int k, TrackRole /*role*/) override { block_ = k; }
  void TrackDone(int k, TrackRole /*role*/, const TrackHeader& header) override {
    if (!rows_.empty()) rows_ += ',';
    rows_ += "{\"number\":" + std::to_string(k) +
             ",\"name\":" + JsonString(DecodeCp932(header.Name())) +
             ",\"length\":" + std::to_string(DataLength(header.Length())) + '}';
  }
  const std::string& rows() const { return rows_; }
  int block() const { return block_; }

 private:
  std::string rows_;
  int block_ = 0;
};

// A track file stores the track it was saved from as two digits.
constexpr size_t kTrackDigitsSize = 2;

std::string VersionText(FormatVersion version) {
  return version == FormatVersion::k1 ? "1.00" : "2.00";
}

std::string DescribeSong(Input& in, const SongFile& song) {
  const FormatVersion version = song.header.Version();
  TrackTable table;
  Status walked = WalkSong(in, SizesOf(version), kNoTarget, nullptr, table, {});
  return "{\"kind\":\"song\",\"version\":" + JsonString(VersionText(version)) +
         ",\"complete\":" + (walked.ok() ? "true" : "false") +
         ",\"cutIn\":" + std::to_string(walked.ok() ? -1 : table.block()) + ",\"tracks\":[" +
         table.rows() + "]}";
}

// A track file: its version, the track it was saved from, and its one track.
std::string DescribeTrackFile(Input& in) {
  TrackFile track = CheckTrackFile(in);
  const int stored = track.header.Version();
  if (track.verdict == Verdict::kBroken) return "{\"kind\":\"other\",\"why\":\"cut\"}";
  if (track.verdict != Verdict::kGood || (stored != 1 && stored != 2))
    return "{\"kind\":\"other\"}";
  const FormatVersion version = static_cast<FormatVersion>(stored);
  TrackHeader header;
  if (!in.Seek(kTrackFileHeaderSize).ok() ||
      !ReadBlockHeader(in, SizesOf(version).track_header, header).ok())
    return "{\"kind\":\"track\",\"cut\":true,\"version\":" + JsonString(VersionText(version)) + '}';
  // Its data run to the end of the file, however long the header says they are.
  const bool cut = in.sized() && in.size() < static_cast<int64_t>(kTrackFileHeaderSize) +
                                                 SizesOf(version).track_header +
                                                 DataLength(header.Length());
  const auto* digits =
      reinterpret_cast<const char*>(track.header.bytes.data()) + kTrackFileTrackOffset;
  return "{\"kind\":\"track\",\"version\":" + JsonString(VersionText(version)) +
         ",\"from\":" + std::to_string(ParseDecimal16({digits, kTrackDigitsSize})) +
         ",\"name\":" + JsonString(DecodeCp932(header.Name())) +
         ",\"length\":" + std::to_string(DataLength(header.Length())) +
         ",\"cut\":" + (cut ? "true" : "false") + '}';
}

}  // namespace

extern "C" {

// SAVE: track `track_text` of the song `song_fd` (the user's file `song_name`) into its
// track file, in the folder opened or in the page's own.
EMSCRIPTEN_KEEPALIVE int SaveTrack(int song_fd, const char* song_name, const char* track_text) {
  PageFront front(song_fd, song_name);
  saver::Save(TheConsole(), front, ParseTrackNumber(track_text));
  return Finish(front);
}

// LOAD: the track data `data_fd` (`data_name`) into track `track_text` of the song
// `song_fd`, which is replaced as the programs replace it, in the folder opened or in the
// page's own, its backup beside it. The track data is a track file, or with
// `from_song` a second song, whose track `from_text` is taken first into `taken_fd` as SAVE
// would save it: one run, one question.
EMSCRIPTEN_KEEPALIVE int LoadTrack(int song_fd, const char* song_name, const char* track_text,
                                   int data_fd, const char* data_name, int from_song,
                                   const char* from_text, int taken_fd) {
  TrackSource track{data_fd, data_name};
  if (from_song != 0) {
    track.from_song = true;
    track.from_track = ParseTrackNumber(from_text);
    track.taken_fd = taken_fd;
  }
  PageFront front(song_fd, song_name, std::move(track));
  loader::Load(TheConsole(), front, ParseTrackNumber(track_text));
  return Finish(front);
}

// The song `name` of the folder opened put back from its backup `backup`, read as
// `backup_fd` (the page's copy of it), after the page asked: a load's replacement whose new
// content is the backup, so that the backup then holds the song replaced. 1 where done;
// else why not is said as a refusal, in the programs' words.
EMSCRIPTEN_KEEPALIVE int RestoreSong(const char* name, const char* backup, int backup_fd) {
  Console& console = TheConsole();
  bool committed = false;
  PageReplacement replacement({"marvoln", name, backup}, committed);
  auto refuse = [&](const Status& s) {
    WebRefusing();
    ReportFailure(console, s);
    console.Flush();
    return kNothing;
  };
  if (Status s = replacement.CheckOwnNames(); !s.ok()) return refuse(s);
  Result<std::unique_ptr<LockedReplacement>> locked =
      replacement.Lock([&](const std::string& held) { SayWaiting(console, held); });
  if (!locked.ok()) return refuse(locked.status());
  OpenedFile song = (*locked)->OpenTarget();
  if (!song.status.ok()) return refuse(song.status);
  double id[3] = {};
  // The song replaced is the one read now; the backup, the one the page copied, under the
  // lock (the commit then gives its name to the song).
  if (WebIdentity(song.fd, id) == 0) (*locked)->Watch(name, *IdFrom(1, id), false);
  double copied[3] = {}, there[3] = {};
  if (WebIdentity(backup_fd, copied) != 0 || WebIdentityOfName(backup, there) != 1 ||
      !SameFile(*IdFrom(1, copied), *IdFrom(1, there)) || copied[2] != there[2])
    return refuse(Status::Changed().In(backup));
  Result<std::unique_ptr<NewContent>> made = (*locked)->Create(song.fd, true);
  if (!made.ok()) return refuse(made.status());
  Input in(backup_fd, backup);
  Output out((*made)->fd(), (*made)->path());
  Status s = in.sized() ? CopyBytes(in, out, in.size()) : Status::ReadFailed(EIO).In(backup);
  if (s.ok()) s = (*made)->Commit(song.fd);
  if (!s.ok()) WebRefusing();
  // As after a load: a failure in the programs' words, then a file of theirs left behind
  // or the older backup left aside, by its name.
  if (!s.ok()) ReportFailure(console, s);
  ReportLeftBehind(console, (*made)->LeftBehind(), (*made)->BackupLeftAside());
  console.Flush();
  return committed ? kDone : kNothing;
}

// Whether a file the user chose as the track data begins as a song does, so that the page
// asks which of its tracks to take.
EMSCRIPTEN_KEEPALIVE int IsSong(int fd) {
  Input in(fd);
  const SongFile song = CheckSong(in);
  return song.verdict != Verdict::kNotData && song.status.code() != Status::Code::kReadFailed;
}

// What the file `fd` holds, told to the page (WebDescribed): a song's version and its
// tracks, a track file's version and track, or neither. Only headers are read.
EMSCRIPTEN_KEEPALIVE void DescribeFile(int fd) {
  Input in(fd);
  const SongFile song = CheckSong(in);
  if (song.verdict == Verdict::kGood) {
    WebDescribed(fd, DescribeSong(in, song).c_str());
    return;
  }
  // A song the programs cannot take: of another version, or ending in its header.
  if (song.verdict == Verdict::kUnsupported || song.verdict == Verdict::kBroken) {
    WebDescribed(fd, song.verdict == Verdict::kUnsupported
                         ? "{\"kind\":\"song\",\"why\":\"version\"}"
                         : "{\"kind\":\"song\",\"why\":\"cut\"}");
    return;
  }
  if (!in.Seek(0).ok()) {
    WebDescribed(fd, "{\"kind\":\"other\"}");
    return;
  }
  WebDescribed(fd, DescribeTrackFile(in).c_str());
}

// The track number the programs read in `text`, for the page to say before a run.
EMSCRIPTEN_KEEPALIVE int TrackNumber(const char* text) { return ParseTrackNumber(text); }

}  // extern "C"

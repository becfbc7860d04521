// The page's calls into the song library. Each runs the programs' own save or load
// (saver/save.h, loader/load.h) over the files the user chose (descriptors of
// songlib/web/files.js) and, where the user opened one, the folder written into: the same
// tests in the same order, the same prompt, listing and bytes. What the operations print
// goes to the page through the console; the file made is a list of parts the page writes
// into the folder or offers, which is the commit.
#include <emscripten.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/load.h"
#include "saver/save.h"
#include "songlib/codec.h"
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
// Room for the names of a folder's leftovers.
constexpr size_t kLeftoversRoom = 64 * 1024;

// Everything said from here on is a refusal, for the page to show as such.
EM_JS(void, WebRefusing, (), { Module.files.refusing(); });

// What a chosen file holds, as JSON, for the page to show before anything is pressed.
EM_JS(void, WebDescribed, (int fd, const char* json),
      { Module.files.described(fd, UTF8ToString(json)); });

// Which file a descriptor reads, and which file the page's name `name` is: the same
// number for one file; -1 for none.
EM_JS(double, WebIdentity, (int fd), { return Module.files.identity(fd); });
EM_ASYNC_JS(double, WebIdentityOfName, (const char* name),
            { return await Module.files.identityOfName(UTF8ToString(name)); });
EM_JS(void, WebStoredName, (const char* name, char* stored, int size),
      { stringToUTF8(Module.files.storedName(UTF8ToString(name)), stored, size); });
// Whether the song chosen is the run's folder's file of its name (1), another file (0) or
// whether the folder has no file of that name (-1); 1 where no folder is open.
EM_ASYNC_JS(int, WebInFolder, (int fd), { return await Module.files.inFolder(fd); });
// The song read again under the lock, from its start: 0, or -2 where it changed since it
// was chosen and -3 where the folder no longer holds it.
EM_ASYNC_JS(int, WebReopen, (int fd), { return await Module.files.reopen(fd); });
// Why the folder's `name` may not be replaced: "directory", "name" (one the browser does
// not take), "protected" (a file it may not write), or "".
EM_ASYNC_JS(void, WebReplaceable, (const char* name, char* why, int size),
            { stringToUTF8(await Module.files.replaceable(UTF8ToString(name)), why, size); });
// The page's own files a closed tab left in the folder, parted by "/", which no name holds.
EM_ASYNC_JS(void, WebLeftovers, (char* names, int size),
            { stringToUTF8((await Module.files.leftovers()).join("/"), names, size); });
// The runs' lock on the folder, in every tab: 1 where it was free and is now held, 0 where
// another run holds it, -1 where there is no folder to lock; WebLock waits for it. Let go
// when the run ends.
EM_ASYNC_JS(int, WebTryLock, (), { return await Module.folder.tryLock(Module.files.folder); });
EM_ASYNC_JS(void, WebLock, (), { await Module.folder.lock(Module.files.folder); });
EM_JS(void, WebUnlock, (), { Module.folder.unlock(); });
// Whether the run writes into a folder.
EM_JS(int, WebHasFolder, (), { return Module.files.folder ? 1 : 0; });
// The file made, as `name` (and for a new song `backup`, the song as read from `song_fd`):
// written into the folder, or offered. The name of the DOMException where a write failed,
// "" where all went well.
EM_ASYNC_JS(void, WebCommit,
            (int fd, const char* name, const char* backup, int song_fd, char* why, int size), {
              const reason =
                  await Module.files.commit(fd, UTF8ToString(name), UTF8ToString(backup), song_fd);
              stringToUTF8(reason, why, size);
            });

// A file made, opened to be read as a file chosen under `name` is.
// It is the file `from_fd` it was made from, to the tests of what the run may read.
EM_JS(int, WebOpenMade, (int fd, const char* name, int from_fd), {
  const made = Module.files.made(fd);
  return Module.files.open(made.blob, UTF8ToString(name), {id : Module.files.identity(from_fd)});
});
EM_JS(void, WebClose, (int fd), { Module.files.close(fd); });

Console& TheConsole() {
  static Console console(TextCodec::FromLocale());
  return console;
}

// The errno a browser's reason for a failed write stands for.
int ErrorOf(std::string_view reason) {
  return reason == "QuotaExceededError" ? ENOSPC
         : reason == "NotAllowedError"  ? EACCES
         : reason == "NotFoundError"    ? ENOENT
                                        : EIO;
}

Result<FileId> IdFrom(double id) {
  if (id < 0) return Status::Missing(ENOENT);
  return FileId{0, static_cast<uint64_t>(id), 0, true};
}

// The new file of a run in the page: a list of parts, which the page writes into the
// folder or offers once the commit comes.
class PageContent final : public NewContent {
 public:
  PageContent(int out_fd, ReplacedFile file, int song_fd, bool& committed)
      : out_fd_(out_fd), file_(std::move(file)), song_fd_(song_fd), committed_(committed) {}
  int fd() const override { return out_fd_; }
  std::string path() const override { return file_.target; }
  Status Commit(int /*backup_from_fd*/) override {
    char why[kNameRoom];
    WebCommit(out_fd_, file_.target.c_str(), file_.backup.c_str(), song_fd_, why, sizeof why);
    const std::string reason = why;
    if (reason.empty()) {
      committed_ = true;
      return {};
    }
    if (reason == "changed") return Status::Changed().In(file_.target);
    // "backup:" or "file:", then the reason: the backup is written first.
    const std::string& failed = reason.starts_with("backup:") ? file_.backup : file_.target;
    return Status::WriteFailed(ErrorOf(reason.substr(reason.find(':') + 1))).In(failed);
  }

 private:
  int out_fd_;
  ReplacedFile file_;
  int song_fd_;
  bool& committed_;
};

// Why the run's folder would not let `name` be replaced, "" where it would.
std::string WhyNotReplaceable(const std::string& name) {
  char why[kNameRoom];
  WebReplaceable(name.c_str(), why, sizeof why);
  return why;
}

// What one run in the page replaces, and with what: its stages hand it on.
struct PageRun {
  int song_fd;
  std::string song_name;
  int out_fd;
  ReplacedFile file;
  bool* committed;
};

// Until the page's folder is a disk of the library's replacement, the page's own: the
// folder's lock is navigator.locks across the page's tabs, and the commit, with its names
// of the page's own and its undo, is songlib/web/folder.js.
class PageLocked final : public LockedReplacement {
 public:
  explicit PageLocked(PageRun run) : run_(std::move(run)) {}
  ~PageLocked() override { WebUnlock(); }
  PageLocked(const PageLocked&) = delete;
  PageLocked& operator=(const PageLocked&) = delete;
  // The song as it is now, from its start: in a folder, the folder's file.
  OpenedFile OpenTarget() override {
    const int got = WebReopen(run_.song_fd);
    if (got == -3)
      return {.fd = -1,
              .kind = FileKind::kMissing,
              .status = Status::Missing(ENOENT).In(run_.song_name)};
    if (got < 0)
      return {
          .fd = -1,
          .kind = FileKind::kRegular,
          .status = (got == -2 ? Status::Changed() : Status::ReadFailed(EIO)).In(run_.song_name)};
    return {.fd = run_.song_fd, .kind = FileKind::kRegular, .status = {}};
  }
  void Watch(const std::string&, const FileId&, bool) override {}
  Result<std::unique_ptr<NewContent>> Create(int /*like_fd*/, bool /*copy_owner*/) override {
    return std::unique_ptr<NewContent>(
        std::make_unique<PageContent>(run_.out_fd, run_.file, run_.song_fd, *run_.committed));
  }

 private:
  PageRun run_;
};

class PageReplacement final : public Replacement {
 public:
  explicit PageReplacement(PageRun run) : run_(std::move(run)) {}
  // The names the commit writes under in the folder before the files take their own
  // (Module.folder.partName and asideName in songlib/web/folder.js).
  std::vector<std::string> OwnPaths() const override {
    if (!WebHasFolder()) return {};
    const ReplacedFile& file = run_.file;
    std::vector<std::string> names = {"." + file.target + ".songtools-part"};
    if (!file.backup.empty()) {
      names.push_back("." + file.backup + ".songtools-part");
      names.push_back("." + file.backup + ".songtools-old");
    }
    return names;
  }
  // A directory under one of them stands in the commit's way: said before the question.
  Status CheckOwnNames() const override {
    for (const std::string& name : OwnPaths())
      if (WhyNotReplaceable(name) == "directory") return Status::WriteFailed(EISDIR).In(name);
    return {};
  }
  // What a closed tab left in the folder, cleared by the commit.
  std::vector<std::string> LeftoversToRemove() const override {
    std::vector<std::string> names;
    std::string all(kLeftoversRoom, '\0');
    WebLeftovers(all.data(), static_cast<int>(all.size()));
    all.resize(all.find('\0'));
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('/', at);
      if (end == std::string::npos) end = all.size();
      names.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
  // The runs into one folder take turns in every tab of the page, from the answer on.
  Result<std::unique_ptr<LockedReplacement>> Lock(
      const FileReplacement::Waiting& waiting) override {
    if (WebTryLock() == 0) {
      waiting("");
      WebLock();
    }
    return std::unique_ptr<LockedReplacement>(std::make_unique<PageLocked>(run_));
  }

 private:
  PageRun run_;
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
  PageFront(int song_fd, std::string song_name, int out_fd, TrackSource track = {-1, ""})
      : song_fd_(song_fd),
        song_name_(std::move(song_name)),
        out_fd_(out_fd),
        track_(std::move(track)) {}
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
  Result<FileId> Identify(const Found& found) override { return IdFrom(WebIdentity(found.fd)); }
  Result<FileId> Identify(const std::string& name) override {
    return IdFrom(WebIdentityOfName(name.c_str()));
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
    return std::make_unique<PageReplacement>(
        PageRun{song_fd_, song_name_, out_fd_, file, &committed_});
  }
  void Refusing() override { WebRefusing(); }

  bool committed() const { return committed_; }

 private:
  int song_fd_;
  std::string song_name_;
  int out_fd_;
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

// SAVE: track `track_text` of the song `song_fd` (the user's file `song_name`) into the
// file being made `out_fd`.
EMSCRIPTEN_KEEPALIVE int SaveTrack(int song_fd, const char* song_name, const char* track_text,
                                   int out_fd) {
  PageFront front(song_fd, song_name, out_fd);
  saver::Save(TheConsole(), front, ParseTrackNumber(track_text));
  return Finish(front);
}

// LOAD: the track data `data_fd` (`data_name`) into track `track_text` of the song
// `song_fd`; the new song is made in `out_fd`. The track data is a track file, or with
// `from_song` a second song, whose track `from_text` is taken first into `taken_fd` as SAVE
// would save it: one run, one question.
EMSCRIPTEN_KEEPALIVE int LoadTrack(int song_fd, const char* song_name, const char* track_text,
                                   int data_fd, const char* data_name, int from_song,
                                   const char* from_text, int taken_fd, int out_fd) {
  TrackSource track{data_fd, data_name};
  if (from_song != 0) {
    track.from_song = true;
    track.from_track = ParseTrackNumber(from_text);
    track.taken_fd = taken_fd;
  }
  PageFront front(song_fd, song_name, out_fd, std::move(track));
  loader::Load(TheConsole(), front, ParseTrackNumber(track_text));
  return Finish(front);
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

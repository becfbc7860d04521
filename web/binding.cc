// The page's calls into the song library. Each runs the programs' own save or load
// (saver/save.h, loader/load.h) over the files the user chose (descriptors of web/files.js)
// and, where the user opened one, the folder written into: the same tests in the same
// order, the same prompt, listing and bytes. What the operations print goes to the page
// through the console; the file made is a list of parts the page writes into the folder or
// offers, which is the commit.
#include <emscripten.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "loader/load.h"
#include "saver/save.h"
#include "songlib/codec.h"
#include "songlib/dialogue.h"
#include "songlib/run_files.h"
#include "songlib/songfile.h"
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
// not take), or "".
EM_ASYNC_JS(void, WebReplaceable, (const char* name, char* why, int size),
            { stringToUTF8(await Module.files.replaceable(UTF8ToString(name)), why, size); });
// The page's own files a closed tab left in the folder, parted by "/", which no name holds.
EM_ASYNC_JS(void, WebLeftovers, (char* names, int size),
            { stringToUTF8((await Module.files.leftovers()).join("/"), names, size); });
// The runs' lock on the folder, in every tab: 1 where it was free and is now held, else 0;
// WebLock waits for it. Let go when the run ends.
EM_ASYNC_JS(int, WebTryLock, (), { return await Module.folder.tryLock(Module.files.folder); });
EM_ASYNC_JS(void, WebLock, (), { await Module.folder.lock(Module.files.folder); });
EM_JS(void, WebUnlock, (), { Module.folder.unlock(); });
// The file made, as `name` (and for a new song `backup`, the song as read from `song_fd`):
// written into the folder, or offered. The name of the DOMException where a write failed,
// "" where all went well.
EM_ASYNC_JS(void, WebCommit,
            (int fd, const char* name, const char* backup, int song_fd, char* why, int size), {
              const reason =
                  await Module.files.commit(fd, UTF8ToString(name), UTF8ToString(backup), song_fd);
              stringToUTF8(reason, why, size);
            });

// The file made, named for the page that goes on with it.
EM_JS(void, WebNamed, (int fd, const char* name), { Module.files.named(fd, UTF8ToString(name)); });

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

// The files of one run in the page. The song and the track file are those chosen; a name
// of the run stands for a file chosen under it, or the folder's file of that name. The
// folder's lock is the page's, in every tab; the browser writes a file whole, under its
// name, when its stream is closed.
class PageFiles final : public RunFiles {
 public:
  // `delivers`: the file made is the user's, to be written or offered; else one the page
  // goes on with. `loads`: the run replaces the song, which must then be the folder's.
  PageFiles(int song_fd, std::string song_name, int track_fd, std::string track_name, int out_fd,
            bool delivers = true, bool loads = false)
      : delivers_(delivers),
        loads_(loads),
        song_fd_(song_fd),
        song_name_(std::move(song_name)),
        track_fd_(track_fd),
        track_name_(std::move(track_name)),
        out_fd_(out_fd) {}
  ~PageFiles() override {
    if (locked_) WebUnlock();
  }
  PageFiles(const PageFiles&) = delete;
  PageFiles& operator=(const PageFiles&) = delete;

  SongFile FindSong() override {
    // A load replaces the folder's own song: where the folder has no file of its name,
    // the song is missing there, as it is to the programs.
    if (loads_ && delivers_ && WebInFolder(song_fd_) < 0) {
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
  TrackFile FindTrackFile() override {
    Input in(track_fd_, track_name_);
    return CheckTrackFile(in);
  }
  std::string Target(const std::string& name) override { return StoredName(name); }
  // As the folder would store it: where a file chosen is named so but for case, its name.
  std::string StoredName(const std::string& name) override {
    char stored[kNameRoom];
    WebStoredName(name.c_str(), stored, sizeof stored);
    return stored;
  }
  Result<FileId> IdOfName(const std::string& name) override {
    return IdFrom(WebIdentityOfName(name.c_str()));
  }
  Result<FileId> IdOfOpened(int fd) override { return IdFrom(WebIdentity(fd)); }
  bool IsTheDirectorysSong(const SongFile& song) override { return WebInFolder(song.fd) == 1; }
  // A directory under the name, or a name the browser takes no file by, cannot be replaced.
  Status CheckReplaceable(const std::string& name) override {
    char why[kNameRoom];
    WebReplaceable(name.c_str(), why, sizeof why);
    const std::string reason = why;
    if (reason.empty()) return {};
    return Status::CannotOpen(reason == "directory" ? EISDIR : EINVAL).In(name);
  }
  bool WriteProtected(const std::string& /*name*/) override { return false; }
  void Replaces(const ReplacedFile& file) override { file_ = file; }
  std::vector<std::string> OwnPaths() override { return {}; }
  Status CheckOwnNames() override { return {}; }
  // What a closed tab left in the folder, cleared by the commit.
  std::vector<std::string> LeftoversToRemove() override {
    std::vector<std::string> names;
    if (!delivers_) return names;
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
  Status Lock(const FileReplacement::Waiting& waiting) override {
    if (!delivers_) return {};
    const int got = WebTryLock();
    if (got == 0) {
      waiting("");
      WebLock();
    }
    locked_ = got >= 0;
    return {};
  }
  // The song as it is now, from its start: in a folder, the folder's file.
  OpenedFile OpenTargetAgain() override {
    const int got = WebReopen(song_fd_);
    if (got == -3)
      return {
          .fd = -1, .kind = FileKind::kMissing, .status = Status::Missing(ENOENT).In(song_name_)};
    if (got < 0)
      return {.fd = -1,
              .kind = FileKind::kRegular,
              .status = (got == -2 ? Status::Changed() : Status::ReadFailed(EIO)).In(song_name_)};
    return {.fd = song_fd_, .kind = FileKind::kRegular, .status = {}};
  }
  void Watch(const std::string&, const FileId&, bool) override {}
  Result<Output> Create(int /*like_fd*/, bool /*copy_owner*/) override {
    return Output(out_fd_, file_.target);
  }
  Status Commit(int /*backup_from_fd*/) override {
    if (!delivers_) {
      WebNamed(out_fd_, file_.target.c_str());
      committed_ = true;
      return {};
    }
    char why[kNameRoom];
    WebCommit(out_fd_, file_.target.c_str(), file_.backup.c_str(), song_fd_, why, sizeof why);
    const std::string reason = why;
    if (reason.empty()) {
      committed_ = true;
      return {};
    }
    // "backup:" or "file:", then the reason: the backup is written first.
    const std::string& failed = reason.starts_with("backup:") ? file_.backup : file_.target;
    return Status::WriteFailed(ErrorOf(reason.substr(reason.find(':') + 1))).In(failed);
  }
  Status LeftBehind() override { return {}; }
  bool BackupLeftAside() override { return false; }
  void Refusing() override { WebRefusing(); }

  bool committed() const { return committed_; }

 private:
  bool delivers_;
  bool loads_;
  bool locked_ = false;
  int song_fd_;
  std::string song_name_;
  int track_fd_;
  std::string track_name_;
  int out_fd_;
  ReplacedFile file_;
  bool committed_ = false;
};

// The end of a run: what was said reaches the page before it looks at the result.
int Finish(const PageFiles& files) {
  TheConsole().Flush();
  return files.committed() ? kDone : kNothing;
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
  void TrackDone(int k, TrackRole /*role*/, const TrackHeader& header) override {
    if (!rows_.empty()) rows_ += ',';
    rows_ += "{\"number\":" + std::to_string(k) +
             ",\"name\":" + JsonString(DecodeCp932(header.Name())) +
             ",\"length\":" + std::to_string(DataLength(header.Length())) + '}';
  }
  const std::string& rows() const { return rows_; }

 private:
  std::string rows_;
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
         ",\"complete\":" + (walked.ok() ? "true" : "false") + ",\"tracks\":[" + table.rows() +
         "]}";
}

// A track file: its version, the track it was saved from, and its one track.
std::string DescribeTrackFile(Input& in) {
  TrackFile track = CheckTrackFile(in);
  const int stored = track.header.Version();
  if (track.verdict != Verdict::kGood || (stored != 1 && stored != 2))
    return "{\"kind\":\"other\"}";
  const FormatVersion version = static_cast<FormatVersion>(stored);
  TrackHeader header;
  if (!in.Seek(kTrackFileHeaderSize).ok() ||
      !ReadBlockHeader(in, SizesOf(version).track_header, header).ok())
    return "{\"kind\":\"other\"}";
  const auto* digits =
      reinterpret_cast<const char*>(track.header.bytes.data()) + kTrackFileTrackOffset;
  return "{\"kind\":\"track\",\"version\":" + JsonString(VersionText(version)) +
         ",\"from\":" + std::to_string(ParseDecimal16({digits, kTrackDigitsSize})) +
         ",\"name\":" + JsonString(DecodeCp932(header.Name())) +
         ",\"length\":" + std::to_string(DataLength(header.Length())) + '}';
}

}  // namespace

extern "C" {

// SAVE: track `track_text` of the song `song_fd` (the user's file `song_name`) into the
// file being made `out_fd`.
EMSCRIPTEN_KEEPALIVE int SaveTrack(int song_fd, const char* song_name, const char* track_text,
                                   int out_fd) {
  PageFiles files(song_fd, song_name, -1, "", out_fd);
  saver::Save(TheConsole(), files, ParseTrackNumber(track_text));
  return Finish(files);
}

// The track file SAVE would make from track `track_text` of a second song, made without
// a prompt or a listing, for a LOAD straight from that song.
EMSCRIPTEN_KEEPALIVE int TakeTrack(int song_fd, const char* song_name, const char* track_text,
                                   int out_fd) {
  PageFiles files(song_fd, song_name, -1, "", out_fd, false);
  saver::TakeTrack(TheConsole(), files, ParseTrackNumber(track_text));
  return Finish(files);
}

// LOAD: the track file `track_fd` (`track_name`) into track `track_text` of the song
// `song_fd`; the new song is made in `out_fd`.
EMSCRIPTEN_KEEPALIVE int LoadTrack(int song_fd, const char* song_name, const char* track_text,
                                   int track_fd, const char* track_name, int out_fd) {
  PageFiles files(song_fd, song_name, track_fd, track_name, out_fd, true, true);
  loader::Load(TheConsole(), files, ParseTrackNumber(track_text));
  return Finish(files);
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
  if (!in.Seek(0).ok()) {
    WebDescribed(fd, "{\"kind\":\"other\"}");
    return;
  }
  WebDescribed(fd, DescribeTrackFile(in).c_str());
}

}  // extern "C"

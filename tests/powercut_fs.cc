// A file system that knows what a power cut would leave, for the power-cut test.
//
//   powercut_fs [--no-hard-links] SEED STATES MOUNTPOINT
//
// Mounts, at MOUNTPOINT, an in-memory file system holding a copy of the directory SEED
// (regular files and directories), all of it on disk as it starts. Every file and every
// directory is kept twice: as the programs see it now, and as it is on disk. What reaches
// the disk is only what POSIX makes sure of, which is what the programs may count on:
//   - a file's data, mode and owner reach the disk when that file is synced (fdatasync:
//     its data only);
//   - a directory's names (made by create, link, rename, unlink, mkdir, rmdir) are all on
//     disk once that directory is synced. Before, any of the changes made since its last
//     sync may have reached the disk and any not, in whatever order: a journal keeps them
//     in order, but nothing promises it.
// After the start and after every operation that changes something (and a sync does), the
// crash states a power cut right then may leave are recorded: one for each set of the name
// changes not yet synced that reached the disk (all sets, up to kMostSets), each with no
// data but the synced data. A renamed file that was never synced comes back empty, as on
// ext4 without auto_da_alloc, or XFS.
// When the file system is unmounted (SIGTERM, or umount), they are written to STATES:
//   state NUMBER OPERATION\n  survived NAME CHANGES ON DISK, THOSE NOT SYNCED\n
//   then its entries, then  end\n
// with these entries:
//   dir MODE PATH\n | file ID MODE SIZE PATH\n followed by SIZE bytes | link ID PATH\n
// where MODE is octal and a "link" is another name of the file of that ID.
//
// With --no-hard-links it refuses every link, as FAT does.
//
// Locks (flock and fcntl) are left to the kernel, which keeps them for the mount by
// itself; extended attributes and O_TMPFILE are not offered, so the programs go without.
#define FUSE_USE_VERSION 34
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Entries = std::map<std::string, fuse_ino_t>;

struct Attributes {
  mode_t mode = 0;  // with the type bits
  uid_t uid = 0;
  gid_t gid = 0;
};

struct Node {
  Attributes now, on_disk;
  std::string data, data_on_disk;    // regular files
  Entries entries, entries_on_disk;  // directories
  bool IsDir() const { return S_ISDIR(now.mode); }
};

// Indexed by inode number; nodes are never freed, since a name on disk may still lead to a
// file that has no name any more.
std::vector<Node> nodes(2);  // 0 unused, 1 the root (FUSE_ROOT_ID)

// A change of names made by one operation: what each name in a directory came to lead to
// (0: nothing). A rename is one change, with both its names.
struct NameChange {
  std::string operation;
  struct Effect {
    fuse_ino_t dir;
    std::string name;
    fuse_ino_t ino;
  };
  std::vector<Effect> effects;
};
std::vector<NameChange> unsynced;  // in the order they were made

// Where more name changes than this are waiting for a sync, the crash states are only the
// sets of those made first (as a journal would), not every set.
constexpr size_t kMostSets = 10;

std::string states;  // what is written to STATES at the end
bool hard_links = true;
int operations = 0;

// ---- crash states ---------------------------------------------------------------------

std::string Octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

using Tree = std::map<fuse_ino_t, Entries>;  // the names of each directory, as found

// One crash state's entries, for the tree under `dir`.
void Dump(const Tree& tree, fuse_ino_t dir, const std::string& prefix,
          std::map<fuse_ino_t, std::string>& seen, std::string& out) {
  auto names = tree.find(dir);
  if (names == tree.end()) return;
  for (const auto& [name, ino] : names->second) {
    const Node& n = nodes[ino];
    std::string path = prefix + name;
    if (n.IsDir()) {
      out += "dir " + Octal(n.on_disk.mode) + " " + path + "\n";
      Dump(tree, ino, path + "/", seen, out);
    } else if (seen.count(ino)) {
      out += "link " + std::to_string(ino) + " " + path + "\n";
    } else {
      seen[ino] = path;
      out += "file " + std::to_string(ino) + " " + Octal(n.on_disk.mode) + " " +
             std::to_string(n.data_on_disk.size()) + " " + path + "\n" + n.data_on_disk;
    }
  }
}

// The state where, of the name changes not synced, those in `survived` reached the disk.
void RecordState(const std::string& operation, const std::vector<bool>& survived) {
  Tree tree;
  for (fuse_ino_t ino = 1; ino < nodes.size(); ++ino)
    if (nodes[ino].IsDir()) tree[ino] = nodes[ino].entries_on_disk;
  std::string on_disk, lost;
  for (size_t i = 0; i < unsynced.size(); ++i) {
    (survived[i] ? on_disk : lost) += " " + unsynced[i].operation;
    if (!survived[i]) continue;
    for (const NameChange::Effect& e : unsynced[i].effects) {
      if (e.ino)
        tree[e.dir][e.name] = e.ino;
      else
        tree[e.dir].erase(e.name);
    }
  }
  states += "state " + std::to_string(operations) + " " + operation + "\nsurvived" + on_disk +
            ", not" + lost + "\n";
  std::map<fuse_ino_t, std::string> seen;
  Dump(tree, FUSE_ROOT_ID, "", seen, states);
  states += "end\n";
}

void Record(const std::string& operation) {
  const size_t n = unsynced.size();
  std::vector<bool> survived(n);
  if (n <= kMostSets) {
    for (size_t set = 0; set < (size_t{1} << n); ++set) {
      for (size_t i = 0; i < n; ++i) survived[i] = (set >> i) & 1;
      RecordState(operation, survived);
    }
  } else {
    for (size_t first = 0; first <= n; ++first) {
      for (size_t i = 0; i < n; ++i) survived[i] = i < first;
      RecordState(operation, survived);
    }
  }
  ++operations;
}

// Changes the names as `change` says, and records it.
void ChangeNames(NameChange change) {
  for (const NameChange::Effect& e : change.effects) {
    if (e.ino)
      nodes[e.dir].entries[e.name] = e.ino;
    else
      nodes[e.dir].entries.erase(e.name);
  }
  std::string operation = change.operation;
  unsynced.push_back(std::move(change));
  Record(operation);
}

// ---- the tree -------------------------------------------------------------------------

// A name for a node in the operation log: one of its names now, or its number.
std::string NameOf(fuse_ino_t ino) {
  for (fuse_ino_t dir = 1; dir < nodes.size(); ++dir)
    for (const auto& [name, i] : nodes[dir].entries)
      if (i == ino) return name;
  return "#" + std::to_string(ino);
}

nlink_t Links(fuse_ino_t ino) {
  nlink_t links = 0;
  for (fuse_ino_t dir = 1; dir < nodes.size(); ++dir) {
    if (!nodes[dir].IsDir()) continue;
    for (const auto& [name, i] : nodes[dir].entries) {
      if (i == ino) ++links;
      if (ino == dir && nodes[i].IsDir()) ++links;  // a subdirectory's ".."
    }
  }
  return nodes[ino].IsDir() ? links + 1 + (ino == FUSE_ROOT_ID) : links;
}

struct stat StatOf(fuse_ino_t ino) {
  const Node& n = nodes[ino];
  struct stat st {};
  st.st_ino = ino;
  st.st_mode = n.now.mode;
  st.st_uid = n.now.uid;
  st.st_gid = n.now.gid;
  st.st_nlink = Links(ino);
  st.st_size = static_cast<off_t>(n.data.size());
  st.st_blksize = 4096;
  st.st_blocks = static_cast<blkcnt_t>((n.data.size() + 511) / 512);
  return st;
}

fuse_ino_t NewNode(mode_t mode, const fuse_ctx* who) {
  Node n;
  n.now = {mode, who->uid, who->gid};
  n.on_disk = n.now;  // the file's inode is written with its first name
  nodes.push_back(n);
  return nodes.size() - 1;
}

fuse_ino_t Find(fuse_ino_t dir, const char* name) {
  auto it = nodes[dir].entries.find(name);
  return it == nodes[dir].entries.end() ? 0 : it->second;
}

void ReplyEntry(fuse_req_t req, fuse_ino_t ino, const fuse_file_info* fi = nullptr) {
  fuse_entry_param e{};
  e.ino = ino;
  e.attr = StatOf(ino);
  // No caching: every look goes to this model.
  if (fi)
    fuse_reply_create(req, &e, fi);
  else
    fuse_reply_entry(req, &e);
}

// ---- operations -----------------------------------------------------------------------

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_ino_t ino = Find(parent, name);
  if (!ino) return (void)fuse_reply_err(req, ENOENT);
  ReplyEntry(req, ino);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  struct stat st = StatOf(ino);
  fuse_reply_attr(req, &st, 0);
}

void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
  Node& n = nodes[ino];
  std::string what;
  if (to_set & FUSE_SET_ATTR_MODE) {
    n.now.mode = (n.now.mode & S_IFMT) | (attr->st_mode & 07777);
    what += " mode " + Octal(attr->st_mode);
  }
  if (to_set & FUSE_SET_ATTR_UID) n.now.uid = attr->st_uid;
  if (to_set & FUSE_SET_ATTR_GID) n.now.gid = attr->st_gid;
  if (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) what += " owner";
  if (to_set & FUSE_SET_ATTR_SIZE) {
    n.data.resize(static_cast<size_t>(attr->st_size));
    what += " size " + std::to_string(attr->st_size);
  }
  if (to_set & ~(FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID | FUSE_SET_ATTR_SIZE))
    what += " times";
  Record("setattr(" + NameOf(ino) + what + ")");
  struct stat st = StatOf(ino);
  fuse_reply_attr(req, &st, 0);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if ((fi->flags & O_TRUNC) && !nodes[ino].data.empty()) {
    nodes[ino].data.clear();
    Record("open(" + NameOf(ino) + ", O_TRUNC)");
  }
  fuse_reply_open(req, fi);
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  if (Find(parent, name)) return (void)fuse_reply_err(req, EEXIST);
  fuse_ino_t ino = NewNode(S_IFREG | (mode & 07777), fuse_req_ctx(req));
  ChangeNames({std::string("create(") + name + ")", {{parent, name, ino}}});
  ReplyEntry(req, ino, fi);
}

void MakeDir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  if (Find(parent, name)) return (void)fuse_reply_err(req, EEXIST);
  fuse_ino_t ino = NewNode(S_IFDIR | (mode & 07777), fuse_req_ctx(req));
  ChangeNames({std::string("mkdir(") + name + ")", {{parent, name, ino}}});
  ReplyEntry(req, ino);
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_ino_t ino = Find(parent, name);
  if (!ino) return (void)fuse_reply_err(req, ENOENT);
  if (nodes[ino].IsDir()) return (void)fuse_reply_err(req, EISDIR);
  ChangeNames({std::string("unlink(") + name + ")", {{parent, name, 0}}});
  fuse_reply_err(req, 0);
}

void RemoveDir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_ino_t ino = Find(parent, name);
  if (!ino) return (void)fuse_reply_err(req, ENOENT);
  if (!nodes[ino].IsDir()) return (void)fuse_reply_err(req, ENOTDIR);
  if (!nodes[ino].entries.empty()) return (void)fuse_reply_err(req, ENOTEMPTY);
  ChangeNames({std::string("rmdir(") + name + ")", {{parent, name, 0}}});
  fuse_reply_err(req, 0);
}

void Link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name) {
  if (!hard_links) return (void)fuse_reply_err(req, EPERM);
  if (Find(parent, name)) return (void)fuse_reply_err(req, EEXIST);
  ChangeNames({"link(" + NameOf(ino) + ", " + name + ")", {{parent, name, ino}}});
  ReplyEntry(req, ino);
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
            const char* new_name, unsigned flags) {
  fuse_ino_t from = Find(parent, name), to = Find(new_parent, new_name);
  if (!from) return (void)fuse_reply_err(req, ENOENT);
  if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE | RENAME_EXCHANGE))
    return (void)fuse_reply_err(req, EINVAL);
  if ((flags & RENAME_NOREPLACE) && to) return (void)fuse_reply_err(req, EEXIST);
  if ((flags & RENAME_EXCHANGE) && !to) return (void)fuse_reply_err(req, ENOENT);
  std::string op = std::string("rename(") + name + ", " + new_name + ")";
  if (flags & RENAME_EXCHANGE) {
    ChangeNames({op + " exchange", {{parent, name, to}, {new_parent, new_name, from}}});
    return (void)fuse_reply_err(req, 0);
  }
  if (to == from) return (void)fuse_reply_err(req, 0);  // two names of one file: no change
  if (to && nodes[to].IsDir() != nodes[from].IsDir())
    return (void)fuse_reply_err(req, nodes[to].IsDir() ? EISDIR : ENOTDIR);
  if (to && !nodes[to].entries.empty()) return (void)fuse_reply_err(req, ENOTEMPTY);
  ChangeNames({op, {{parent, name, 0}, {new_parent, new_name, from}}});
  fuse_reply_err(req, 0);
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  const std::string& data = nodes[ino].data;
  size_t at = static_cast<size_t>(off);
  if (at >= data.size()) return (void)fuse_reply_buf(req, nullptr, 0);
  fuse_reply_buf(req, data.data() + at, std::min(size, data.size() - at));
}

void Write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off,
           fuse_file_info*) {
  std::string& data = nodes[ino].data;
  size_t at = static_cast<size_t>(off);
  if (data.size() < at + size) data.resize(at + size);
  data.replace(at, size, buf, size);
  Record("write(" + NameOf(ino) + ", " + std::to_string(size) + " at " + std::to_string(off) + ")");
  fuse_reply_write(req, size);
}

void Sync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info*) {
  Node& n = nodes[ino];
  n.data_on_disk = n.data;
  if (!datasync) n.on_disk = n.now;  // fdatasync keeps the data, not the mode or owner
  Record((datasync ? "fdatasync(" : "fsync(") + NameOf(ino) + ")");
  fuse_reply_err(req, 0);
}

void SyncDir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
  Node& n = nodes[ino];
  n.entries_on_disk = n.entries;
  n.on_disk = n.now;
  // Its names are on disk now; those of other directories wait on.
  for (NameChange& change : unsynced)
    std::erase_if(change.effects, [&](const NameChange::Effect& e) { return e.dir == ino; });
  std::erase_if(unsynced, [](const NameChange& change) { return change.effects.empty(); });
  Record("fsync(directory " + (ino == FUSE_ROOT_ID ? std::string(".") : NameOf(ino)) + ")");
  fuse_reply_err(req, 0);
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  std::vector<std::pair<std::string, fuse_ino_t>> list = {{".", ino}, {"..", ino}};
  for (const auto& entry : nodes[ino].entries) list.push_back(entry);
  std::string buf(size, '\0');
  size_t used = 0;
  for (size_t i = static_cast<size_t>(off); i < list.size(); ++i) {
    struct stat st = StatOf(list[i].second);
    size_t need = fuse_add_direntry(req, buf.data() + used, size - used, list[i].first.c_str(), &st,
                                    static_cast<off_t>(i + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

// ---- the seed and the mount ------------------------------------------------------------

bool Seed(const std::string& path, fuse_ino_t dir) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name, full = path + "/" + name;
    struct stat st;
    if (name == "." || name == ".." || lstat(full.c_str(), &st) != 0) continue;
    Node n;
    n.now = n.on_disk = {st.st_mode, st.st_uid, st.st_gid};
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(full, std::ios::binary);
      n.data.assign(std::istreambuf_iterator<char>(in), {});
      n.data_on_disk = n.data;
    } else if (!S_ISDIR(st.st_mode)) {
      continue;
    }
    nodes.push_back(n);
    fuse_ino_t ino = nodes.size() - 1;
    nodes[dir].entries[name] = nodes[dir].entries_on_disk[name] = ino;
    if (S_ISDIR(st.st_mode)) ok = ok && Seed(full, ino);
  }
  closedir(d);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--no-hard-links") == 0) {
    hard_links = false;
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s [--no-hard-links] SEED STATES MOUNTPOINT\n", argv[0]);
    return 2;
  }
  nodes[FUSE_ROOT_ID].now = nodes[FUSE_ROOT_ID].on_disk = {S_IFDIR | 0755, getuid(), getgid()};
  if (!Seed(argv[1], FUSE_ROOT_ID)) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 2;
  }
  Record("(before the run)");

  fuse_lowlevel_ops ops{};
  ops.lookup = Lookup;
  ops.getattr = GetAttr;
  ops.setattr = SetAttr;
  ops.open = Open;
  ops.create = Create;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.link = Link;
  ops.rename = Rename;
  ops.read = Read;
  ops.write = Write;
  ops.fsync = Sync;
  ops.fsyncdir = SyncDir;
  ops.readdir = ReadDir;

  // The kernel checks permissions from the modes, as on a disk's file system.
  char arg0[] = "powercut_fs", o[] = "-o", options[] = "default_permissions,fsname=powercut";
  char* fuse_argv[] = {arg0, o, options};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&args);
  if (!se) return 3;
  if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, argv[3]) != 0) {
    fuse_session_destroy(se);
    return 3;  // libfuse has said why
  }
  // Ends at the unmount, or at SIGTERM (whatever the loop then returns).
  fuse_session_loop(se);
  fuse_session_unmount(se);
  fuse_remove_signal_handlers(se);
  fuse_session_destroy(se);

  std::ofstream out(argv[2], std::ios::binary);
  out << states;
  out.close();
  return out ? 0 : 4;
}

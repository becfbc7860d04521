// The attributes a Linux file keeps beside its bytes, carried over with the libraries made
// for it: libacl's perm_copy_fd and libattr's attr_copy_fd, as a copy that keeps
// everything does.
#include "songlib/attributes.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace songlib {

namespace {

// What a file system that keeps no such attribute answers, or one that keeps it for a
// user who may not give it (a security.* attribute, another user's group), or a source
// that can be looked at only (opened without read access).
bool CannotKeep(int err) {
  return err == ENOTSUP || err == ENOSYS || err == EPERM || err == EACCES || err == EBADF;
}

// The libraries report each failure through this, with errno set; the first that
// matters is kept.
struct ErrorRecord {
  error_context context;
  int err;
};

void Record(error_context* context, const char* /*format*/, ...) {
  auto* record = reinterpret_cast<ErrorRecord*>(context);
  if (record->err == 0 && !CannotKeep(errno)) record->err = errno;
}

int ReadWriteExecute(acl_entry_t entry) {
  acl_permset_t permset;
  if (acl_get_permset(entry, &permset) != 0) return 0;
  return (acl_get_perm(permset, ACL_READ) == 1 ? 4 : 0) |
         (acl_get_perm(permset, ACL_WRITE) == 1 ? 2 : 0) |
         (acl_get_perm(permset, ACL_EXECUTE) == 1 ? 1 : 0);
}

// The permission bits of `st`, where the file's group may have less than its mode shows:
// with an access control list, the mode's group bits are the list's mask, the most any
// named user or group may have, while the file's group has only its own entry.
mode_t PermissionBits(const struct stat& st, acl_t acl) {
  mode_t mode = st.st_mode & 0777;
  if (acl == nullptr) return mode;
  int group = -1, mask = 7;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) continue;
    if (tag == ACL_GROUP_OBJ) group = ReadWriteExecute(entry);
    if (tag == ACL_MASK) mask = ReadWriteExecute(entry);
  }
  if (group < 0) return mode;
  return (mode & ~static_cast<mode_t>(S_IRWXG)) | static_cast<mode_t>((group & mask) << 3);
}

void SetBits(acl_entry_t entry, int bits, bool& done) {
  acl_permset_t permset;
  done = done && acl_get_permset(entry, &permset) == 0 && acl_clear_perms(permset) == 0 &&
         ((bits & 4) == 0 || acl_add_perm(permset, ACL_READ) == 0) &&
         ((bits & 2) == 0 || acl_add_perm(permset, ACL_WRITE) == 0) &&
         ((bits & 1) == 0 || acl_add_perm(permset, ACL_EXECUTE) == 0) &&
         acl_set_permset(entry, permset) == 0;
}

// Where the file could not be given its owner or its group, it is the running user's or
// in that user's group: the owner and the group it had keep, as a user and a group named
// in the list, what they had, and the group it now has gets nothing it did not have
// before. The named entries get no more than the list's mask lets them have. Best effort,
// as the list itself.
void KeepOwnersInList(int to_fd, const struct stat& was, const struct stat& now) {
  const bool owner_lost = now.st_uid != was.st_uid, group_lost = now.st_gid != was.st_gid;
  if (!owner_lost && !group_lost) return;
  acl_t acl = acl_get_fd(to_fd);
  if (acl == nullptr) return;
  acl_entry_t entry, user = nullptr, group = nullptr, group_obj = nullptr;
  bool has_mask = false;
  // The owner's and the group's own entries hold what the file's owner and group had.
  int owner_bits = 0, group_bits = 0;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) continue;
    if (tag == ACL_MASK) has_mask = true;
    if (tag == ACL_USER_OBJ) owner_bits = ReadWriteExecute(entry);
    if (tag == ACL_GROUP_OBJ) {
      group_obj = entry;
      group_bits = ReadWriteExecute(entry);
    }
    if (tag != ACL_USER && tag != ACL_GROUP) continue;
    void* qualifier = acl_get_qualifier(entry);
    if (qualifier != nullptr && tag == ACL_USER && *static_cast<uid_t*>(qualifier) == was.st_uid)
      user = entry;
    if (qualifier != nullptr && tag == ACL_GROUP && *static_cast<gid_t*>(qualifier) == was.st_gid)
      group = entry;
    acl_free(qualifier);
  }
  bool done = true;
  if (owner_lost) {
    done = user != nullptr ||
           (acl_create_entry(&acl, &user) == 0 && acl_set_tag_type(user, ACL_USER) == 0 &&
            acl_set_qualifier(user, &was.st_uid) == 0);
    if (done) SetBits(user, owner_bits, done);
  }
  if (done && group_lost && group_obj != nullptr) {
    done = group != nullptr ||
           (acl_create_entry(&acl, &group) == 0 && acl_set_tag_type(group, ACL_GROUP) == 0 &&
            acl_set_qualifier(group, &was.st_gid) == 0);
    if (done) SetBits(group, group_bits, done);
    if (done) SetBits(group_obj, 0, done);
  }
  // A list with named entries needs a mask; where it had none, the group's bits were its
  // whole group class, and the mask made covers the entries named here.
  if (done && (has_mask || acl_calc_mask(&acl) == 0)) (void)acl_set_fd(to_fd, acl);
  acl_free(acl);
}

}  // namespace

Status CarryAttributes(int from_fd, int to_fd, bool copy_owner) {
  struct stat st;
  if (fstat(from_fd, &st) != 0) return Status::ReadFailed(errno);
  // The owner first, as a change of owner may take back some of what was given before.
  if (copy_owner && fchown(to_fd, st.st_uid, st.st_gid) != 0)
    (void)!fchown(to_fd, static_cast<uid_t>(-1), st.st_gid);

  // The bits go first, never more than the list allows, so that whatever of the list
  // cannot be kept, the file is never more open than it was.
  acl_t acl = acl_get_fd(from_fd);
  const bool source_keeps = acl != nullptr || errno == ENOTSUP || errno == ENOSYS;
  const mode_t mode = PermissionBits(st, acl);
  if (acl != nullptr) acl_free(acl);
  if (fchmod(to_fd, mode) != 0 && !CannotKeep(errno)) return Status::WriteFailed(errno);

  // The list itself, where the new file can keep one; also where the source has none,
  // so that a list the new file took from its directory's default goes.
  acl_t own = acl_get_fd(to_fd);
  const bool target_keeps = own != nullptr;
  if (own != nullptr) acl_free(own);
  ErrorRecord record{{Record, nullptr, nullptr}, 0};
  if (source_keeps && target_keeps && perm_copy_fd("", from_fd, "", to_fd, &record.context) != 0) {
    // Where it cannot set the list, perm_copy_fd gives the whole mode, with the mask for
    // the group's bits and any set-ID bits: taken back.
    if (fchmod(to_fd, mode) != 0 && !CannotKeep(errno) && record.err == 0) record.err = errno;
    if (record.err != 0) return Status::WriteFailed(record.err);
  }

  struct stat now;
  if (copy_owner && target_keeps && fstat(to_fd, &now) == 0) KeepOwnersInList(to_fd, st, now);

  // The other extended attributes; those that stand for permissions are the list's.
  if (attr_copy_fd("", from_fd, "", to_fd, nullptr, &record.context) != 0 && record.err != 0)
    return Status::WriteFailed(record.err);
  return {};
}

}  // namespace songlib

// What a file that takes another's place keeps of it: who may do what with it, and what
// else the file system stores beside its bytes.
#ifndef SONGLIB_ATTRIBUTES_H_
#define SONGLIB_ATTRIBUTES_H_

#include "songlib/status.h"

namespace songlib {

// Gives `to_fd` what `from_fd` has, as a copy that keeps everything does: the permission
// bits (never set-user-ID, set-group-ID or sticky), the access control list and the other
// extended attributes, and with `copy_owner` the owner and group. Each is best effort
// where the file system keeps none or the user may not give it; where an access control
// list cannot be kept, the group gets no more than the list allowed the file's group.
// On Windows, the attributes Explorer shows (hidden, system, not indexed). kWriteFailed
// for a real failure (no space, an I/O error).
Status CarryAttributes(int from_fd, int to_fd, bool copy_owner);

}  // namespace songlib

#endif  // SONGLIB_ATTRIBUTES_H_

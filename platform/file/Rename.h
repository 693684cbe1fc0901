#pragma once
// Internal to the file layer: the rename that never replaces a taken name, shared by the moves
// by path and the steps on an open folder's entries.
#include <fcntl.h>

namespace fl::detail {

// Renames fromDir/from to toDir/to (AT_FDCWD for a path) without replacing anything; EEXIST
// when to is taken. renameat2(RENAME_NOREPLACE) where the file system has the flag. Where it
// refuses the flag (EINVAL, ENOSYS, EOPNOTSUPP): with tryLink, a file gets a hard link under
// to (which refuses a taken name as well) and then loses its old name; where there are no hard
// links, or without tryLink, to is looked up and the entry renamed when it is free. No fault is
// injected here: the caller counts the call.
int RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to, bool tryLink);

}  // namespace fl::detail

#pragma once
// Two small file-layer queries that the protected-file engine needs on top of FileLayer.h.
#include <cstdint>
#include <string>

namespace fl {

// The count of names (hard links) of an open file.
int LinkCount(int fd, uint64_t& links);
// 0 when path is a real folder (not a symbolic link) owned by this user that no one else may
// enter or change (no group or other permission bits); EACCES when it is not private,
// ENOTDIR when it is no folder, else the look-up's errno.
int CheckPrivateFolder(const std::string& path);

}  // namespace fl

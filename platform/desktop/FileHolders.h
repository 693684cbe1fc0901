#pragma once
// Which processes hold a file open: a scan of /proc/<pid>/fd of the user's own processes.
#include <string>
#include <sys/types.h>
#include <vector>

// Process ids (other than this process) of the current user whose open descriptors refer to
// the file (same device and inode). Processes whose descriptors cannot be read are skipped.
// Empty when the file does not exist.
std::vector<pid_t> ProcessesHoldingFile(const std::string& path);

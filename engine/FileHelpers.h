#pragma once
// File size and path helpers shared by the engine and the explorer. They keep no state and
// show no message.
#include <cstdint>
#include <string>
#include <vector>

// The prefix put in front of a path handed to a file function. Paths of any length work
// here without one, so it is empty; call sites keep it so that every such path is visible.
extern const std::string LongPathPrefix;

// Size in bytes of the directory entry named (the entry is not opened, so a file that someone
// holds open still has a size); -1 when nothing of that name is found. The name is taken
// exactly as given: "*" and "?" are ordinary characters. A folder's own entry counts 0; a
// name ending in "/" is not found. Symbolic links are not followed (their entry counts 0).
int64_t FileSizeOf(const std::string& name);

// The sum of FileSizeOf over the list's items; 0 for no list or an empty list. A name that is
// not found adds -1.
int64_t TotalSizeOf(const std::vector<std::string>* list);

// The text with "/" appended, unless it is empty or already ends with "/".
std::string AddBackslash(const std::string& s);
std::u16string AddBackslash(const std::u16string& s);
// The text without one trailing "/"; the root "/" itself stays as it is.
std::string RemoveBackslash(const std::string& s);
std::u16string RemoveBackslash(const std::u16string& s);

#pragma once
// Names and contents of the items the New submenu creates.
#include <string>
#include <string_view>

// The first free numbered form of WantedPath (a full path): folder + base + "(n)" +
// extension for n = 1, 2, 3 and so on, the extension being the name's part from its last
// "." on. Any entry of a candidate's name takes it, whatever its kind (a dangling link
// included). WantedPath itself is never returned.
std::string NewUniqueFileName(const std::string& WantedPath);
// The same for a new folder, except that a hidden entry (a name starting with ".") does not
// take a name.
std::string NewUniqueFolderName(const std::string& WantedPath);

// What a new text file holds: the UTF-8 byte-order mark.
inline constexpr std::string_view NewTextFileContent{"\xEF\xBB\xBF", 3};

// Creates the text file path, new, and writes its content. Nothing of that name is ever
// opened or changed: a taken name gives EEXIST. A failed write removes the new file again.
// Returns 0 or the errno of the step that failed.
int CreateNewTextFile(const std::string& path);
// Creates the folder path and any missing parent folders; a folder already there counts as
// created. Returns 0 or the errno of the failure.
int CreateNewFolder(const std::string& path);

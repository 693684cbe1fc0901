#pragma once
// The folders the start needs: Documents, desktop, the temporary folder, and the private
// work folder for the plain copies of in-place runs.
#include <string>

struct SpecialFolderSet {
    std::string Documents;  // with a trailing "/", or empty
    std::string Temp;       // with a trailing "/", or empty
    std::string Desktop;    // with a trailing "/", or empty
};

// Documents and desktop from the XDG user folders (created when missing), the temporary
// folder from $TMPDIR (or /tmp when it is not set).
SpecialFolderSet GetSpecialFolders();

// documents when it names an existing folder, else the home folder (with a trailing "/").
std::string DocumentsOrHome(const std::string& documents, const std::string& home);

// Makes path a folder private to this user: created with mode 0700 when missing (with its
// missing parents when createParents), and accepted only when it is a real folder (not a
// link) owned by this user; a group- or world-accessible one of ours is set to 0700.
// Returns 0 or the errno code of the failure.
int MakePrivateFolder(const std::string& path, bool createParents);

// The work folder, tried in this order:
//   1. <temp>/veltrocase-<uid>, when temp names an existing folder;
//   2. <cache>/temp, when cache names an existing folder;
//   3. <documents>/temp, when documents names an existing folder.
// Each must pass MakePrivateFolder. Returns the folder without a trailing "/", or empty
// when no candidate could be used (error then says why).
std::string ChooseWorkFolder(const std::string& temp, const std::string& cache,
                             const std::string& documents, std::string* error);

// The user's cache folder (XDG_CACHE_HOME or ~/.cache), with a trailing "/".
std::string UserCacheFolder();

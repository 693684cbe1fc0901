#pragma once
// The folders the start needs: Documents, desktop, the temporary folder, and the private
// work folder for the plain copies of in-place runs and the journal that records them.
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
// missing parents, made 0700, when createParents), and accepted only when it is a real
// folder (not a link) owned by this user that no one else may enter: a folder that was open
// to others may hold or lead to anything they put there, so it is refused (EACCES), never
// closed and used. Returns 0 or the errno code of the failure.
int MakePrivateFolder(const std::string& path, bool createParents);

// The work folder, tried in this order:
//   1. <state>/veltrocase, the state folder and its missing parents made when needed;
//   2. <cache>/temp, when cache names an existing folder;
//   3. <documents>/temp, when documents names an existing folder.
// Each must pass MakePrivateFolder, and every folder on the way to it (links resolved) must
// be owned by this user or root and closed to changes by group and others, except a root-owned
// folder with the sticky bit (fl::CheckTrustedFolder); the folder is returned by its resolved
// path. The work folder holds the journal that the next start
// replays after a crash, so it must outlive a reboot: the temporary folder, which the system
// empties at boot, is never a candidate. Returns the folder without a trailing "/", or
// empty when no candidate could be used (error then says why).
std::string ChooseWorkFolder(const std::string& state, const std::string& cache,
                             const std::string& documents, std::string* error);

// The user's state folder ($XDG_STATE_HOME when it is an absolute path, else
// ~/.local/state), with a trailing "/"; empty without a home folder. It may not exist yet.
std::string UserStateFolder();

// The user's cache folder (XDG_CACHE_HOME or ~/.cache), with a trailing "/".
std::string UserCacheFolder();

// The work folder that earlier versions kept in the temporary folder: <temp>/veltrocase-<uid>
// (without a trailing "/"); empty when temp is.
std::string EarlierWorkFolder(const std::string& temp);

// Once the start-up recovery has replayed an earlier work folder, wipes its files and removes
// it, provided it is this user's private folder (not a link) and nothing in it is still in
// use: no journal remains (a live run's, or entries that could not be settled yet) and no
// open-in-place lock is held. True when the folder is gone (or was never there).
bool RemoveEarlierWorkFolder(const std::string& folder);

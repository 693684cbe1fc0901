#include "app/config/SpecialFolders.h"

#include <QDir>
#include <QStandardPaths>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "engine/FileHelpers.h"
#include "engine/Recovery.h"
#include "platform/desktop/FileOpenLock.h"
#include "platform/file/FileLayer.h"

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithSlash(const QString& path) {
    if (path.isEmpty()) return {};
    return AddBackslash(QDir::cleanPath(path).toStdString());
}

// A standard folder, created when missing; empty when it cannot be had.
std::string UserFolder(QStandardPaths::StandardLocation location) {
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty()) return {};
    QDir().mkpath(path);
    return WithSlash(path);
}

// Makes the missing folders of an absolute path, each private (0700); true when the path then
// names a folder.
bool MakeFolders(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos) break;
    }
    return IsFolder(path);
}

}  // namespace

SpecialFolderSet GetSpecialFolders() {
    SpecialFolderSet f;
    f.Documents = UserFolder(QStandardPaths::DocumentsLocation);
    f.Desktop = UserFolder(QStandardPaths::DesktopLocation);
    const char* tmp = getenv("TMPDIR");
    f.Temp = WithSlash(QString::fromLocal8Bit(tmp && *tmp ? tmp : "/tmp"));
    return f;
}

std::string DocumentsOrHome(const std::string& documents, const std::string& home) {
    if (IsFolder(documents)) return AddBackslash(documents);
    return AddBackslash(home);
}

std::string UserCacheFolder() {
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

std::string UserStateFolder() {
    // A relative $XDG_STATE_HOME is not valid and is ignored.
    const char* state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return WithSlash(QString::fromLocal8Bit(state));
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QDir::rootPath()) return {};
    return WithSlash(home + QStringLiteral("/.local/state"));
}

int MakePrivateFolder(const std::string& path, bool createParents) {
    if (path.empty()) return ENOENT;
    if (createParents) {
        const std::string parent = path.substr(0, path.find_last_of('/'));
        if (!parent.empty() && !IsFolder(parent) && !MakeFolders(parent)) return ENOENT;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    // Open without following a link, then check what was opened.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOTDIR ? ENOTDIR : (errno ? errno : EIO);
    struct stat st {};
    int rc = 0;
    if (fstat(fd, &st) != 0)
        rc = errno;
    else if (!S_ISDIR(st.st_mode))
        rc = ENOTDIR;
    else if (st.st_uid != geteuid())
        rc = EPERM;
    else if ((st.st_mode & 077) != 0)
        rc = EACCES;  // open to others: whatever they put in it may be waiting there
    close(fd);
    return rc;
}

std::string ChooseWorkFolder(const std::string& state, const std::string& cache,
                             const std::string& documents, std::string* error) {
    struct Candidate {
        const std::string& base;
        std::string name;
        bool parents;
        bool baseMayBeMissing;  // the base itself is made when missing
    };
    const Candidate candidates[] = {
        {state, "veltrocase", true, true},
        {cache, "temp", true, false},
        {documents, "temp", true, false},
    };
    std::string reason = "no folder for work files";
    for (const Candidate& c : candidates) {
        if (c.base.empty() || (!c.baseMayBeMissing && !IsFolder(c.base))) continue;
        const std::string path = AddBackslash(c.base) + c.name;
        int rc = MakePrivateFolder(path, c.parents);
        // Only a folder that no one else can reach into, on the whole way to it: one under a
        // folder that others may change can be swapped for theirs during a run. It is used by
        // its resolved path, which no link on the way can redirect later.
        std::string real;
        if (rc == 0) rc = fl::CheckTrustedFolder(path, &real);
        if (rc == 0) return real;
        reason = path + ": " + std::system_category().message(rc);
    }
    if (error) *error = reason;
    return {};
}

std::string EarlierWorkFolder(const std::string& temp) {
    if (temp.empty()) return {};
    return AddBackslash(temp) + "veltrocase-" + std::to_string(geteuid());
}

bool RemoveEarlierWorkFolder(const std::string& folder) {
    if (folder.empty()) return true;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
    // Someone else's folder, a link, or one that others may enter is not ours to empty.
    if (fl::CheckPrivateFolder(folder) != 0) return false;
    FileOpenLock::RemoveStaleLocks(folder);
    if (DIR* d = opendir(folder.c_str())) {
        bool inUse = false;
        while (dirent* ent = readdir(d)) {
            const std::string name = ent->d_name;
            // A journal still here is a live run's, or holds entries that wait for a later
            // start; a lock file still here is held by a running open-in-place cycle.
            if (name.rfind("journal-", 0) == 0 || FileOpenLock::IsLockFileName(name)) inUse = true;
        }
        closedir(d);
        if (inUse) return false;
    }
    return WipeFolderOfTemporaries(folder);
}

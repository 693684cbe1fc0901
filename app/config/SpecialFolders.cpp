#include "app/config/SpecialFolders.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "engine/FileHelpers.h"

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

int MakePrivateFolder(const std::string& path, bool createParents) {
    if (path.empty()) return ENOENT;
    if (createParents) {
        const std::string parent = path.substr(0, path.find_last_of('/'));
        if (!parent.empty() && !IsFolder(parent) &&
            !QDir().mkpath(QString::fromStdString(parent)))
            return ENOENT;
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
    else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)
        rc = errno;
    close(fd);
    return rc;
}

std::string ChooseWorkFolder(const std::string& temp, const std::string& cache,
                             const std::string& documents, std::string* error) {
    struct Candidate {
        const std::string& base;
        std::string name;
        bool parents;
    };
    const Candidate candidates[] = {
        {temp, "veltrocase-" + std::to_string(geteuid()), false},
        {cache, "temp", true},
        {documents, "temp", true},
    };
    std::string reason = "no folder for work files";
    for (const Candidate& c : candidates) {
        if (!IsFolder(c.base)) continue;
        const std::string path = AddBackslash(c.base) + c.name;
        const int rc = MakePrivateFolder(path, c.parents);
        if (rc == 0) return path;
        reason = path + ": " + std::system_category().message(rc);
    }
    if (error) *error = reason;
    return {};
}

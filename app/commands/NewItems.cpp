/*
 * Makes numbered free names for new items and creates new text files and folders. Split cuts a
 * path into folder, base and extension. FirstFree counts n up from 1 until its test lets a
 * candidate through, and the two name functions differ only in that test. The create functions
 * report failure as errno values.
 */
#include "app/commands/NewItems.h"

#include <cerrno>
#include <sys/stat.h>

#include "engine/FileHelpers.h"
#include "platform/file/FileLayer.h"

namespace {

struct NameParts {
    std::string folder;  // with its trailing "/"
    std::string base;
    std::string extension;  // from the last "." of the name on, or empty
};

// Example: "/d/a.tar.gz" gives "/d/", "a.tar" and ".gz". "/d/.cfg" gives an empty base and the
// extension ".cfg". A path without "/" has an empty folder.
NameParts Split(const std::string& path) {
    NameParts p;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash != std::string::npos) p.folder = AddBackslash(path.substr(0, slash + 1));
    const size_t dot = name.rfind('.');
    p.base = dot == std::string::npos ? name : name.substr(0, dot);
    if (dot != std::string::npos) p.extension = name.substr(dot);
    return p;
}

template <class Taken>
std::string FirstFree(const std::string& wanted, Taken taken) {
    const NameParts p = Split(wanted);
    for (unsigned long long n = 1;; ++n) {
        const std::string name = p.base + "(" + std::to_string(n) + ")" + p.extension;
        const std::string candidate = p.folder + name;
        if (!taken(candidate, name)) return candidate;
    }
}

bool IsFolderEntry(const std::string& path) {
    fl::EntryInfo info;
    return fl::GetEntryInfo(path, info) == 0 && info.IsFolder;
}

}  // namespace

std::string NewUniqueFileName(const std::string& WantedPath) {
    return FirstFree(WantedPath, [](const std::string& candidate, const std::string&) {
        return fl::EntryExists(LongPathPrefix + candidate);
    });
}

std::string NewUniqueFolderName(const std::string& WantedPath) {
    // Hidden entries are those whose names start with "."; there are no system entries.
    return FirstFree(WantedPath, [](const std::string& candidate, const std::string& name) {
        // name is the candidate's own name. "/d/.x.y" tries ".x(1).y", which counts as hidden, so
        // it is returned at once. "/d/.cfg" tries "(1).cfg", which is tested.
        return name[0] != '.' && fl::EntryExists(LongPathPrefix + candidate);
    });
}

int CreateNewTextFile(const std::string& path) {
    fl::FileHandle h;
    if (int rc = fl::CreateNew(LongPathPrefix + path, h.ref(), 0666)) return rc;
    int rc = fl::WriteAll(h.get(), NewTextFileContent.data(), NewTextFileContent.size());
    const int closed = h.close(true);
    if (!rc) rc = closed;
    if (rc) fl::DeleteFile(LongPathPrefix + path);
    return rc;
}

int CreateNewFolder(const std::string& path) {
    const std::string folder = RemoveBackslash(path);
    if (folder.empty()) return ENOENT;
    if (mkdir(folder.c_str(), 0777) == 0) return 0;
    int rc = errno;
    if (rc == EEXIST) return IsFolderEntry(folder) ? 0 : EEXIST;
    // ENOENT means a parent is missing, so the parent is made first and the mkdir is tried again.
    // Example: "/a/b/c/" with only "/a" present recurses to make the parent "/a/b", then makes
    // "/a/b/c".
    if (rc != ENOENT) return rc;
    const std::string parent = fl::FolderOf(folder);
    // There is no higher folder to make, so the ENOENT stands; this also ends the recursion.
    if (parent == folder || parent == "." ) return rc;
    if (int prc = CreateNewFolder(parent)) return prc;
    if (mkdir(folder.c_str(), 0777) == 0) return 0;
    rc = errno;
    if (rc == EEXIST && IsFolderEntry(folder)) return 0;
    return rc;
}

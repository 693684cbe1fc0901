// The default application of a file type from fuzzed mimeapps.list, mimeinfo.cache and
// desktop files in private XDG folders. The input holds its parts separated by NUL bytes:
// the user's mimeapps.list, the system's, the user's mimeinfo.cache, then desktop files
// (a.desktop, b.desktop, sub/c.desktop in the user's folder, d.desktop in the system's).
// Oracles: what is found is a usable entry of these folders; nothing is found while none of
// them is usable; the command for a file agrees with the lookup of its type.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop/DefaultApp.h"
#include "platform/desktop/DesktopEntry.h"
#include "tests/common/TestDir.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::string Folder(const char* name) { return fuzz::Scratch().file(name); }

const char* const kDesktopFiles[] = {"user/data/applications/a.desktop", "user/data/applications/b.desktop",
                                     "user/data/applications/sub/c.desktop", "sys/applications/d.desktop"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("LC_ALL", "C", 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    setenv("XDG_CONFIG_HOME", Folder("user/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", Folder("sysconfig").c_str(), 1);
    setenv("XDG_DATA_HOME", Folder("user/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", Folder("sys").c_str(), 1);
    // The shared MIME database stays the system's; the applications are only ours.
    QDir().mkpath(QString::fromStdString(Folder("sys")));
    if (symlink("/usr/share/mime", Folder("sys/mime").c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    std::vector<std::string> parts;
    for (size_t start = 0; start <= text.size() && parts.size() < 7;) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    parts.resize(7);
    for (const char* f : {"user", "sysconfig"}) fuzz::ClearFolder(Folder(f));
    fuzz::ClearFolder(Folder("sys/applications"));
    for (const char* f : {"user/config", "user/data/applications/sub", "sys/applications"})
        QDir().mkpath(QString::fromStdString(Folder(f)));
    vctest::writeFile(Folder("user/config/mimeapps.list"), parts[0]);
    vctest::writeFile(Folder("sys/applications/mimeapps.list"), parts[1]);
    vctest::writeFile(Folder("user/data/applications/mimeinfo.cache"), parts[2]);
    bool anyUsable = false;
    for (int i = 0; i < 4; ++i) {
        const std::string path = Folder(kDesktopFiles[i]);
        vctest::writeFile(path, parts[size_t(3 + i)]);
        DesktopEntry e;
        anyUsable = anyUsable || (ReadDesktopEntry(QString::fromStdString(path), e) && DesktopEntryUsable(e));
    }

    for (const char* type : {"text/plain", "text/x-csrc", "application/x-vc-fuzz"}) {
        DesktopEntry entry;
        const bool found = FindDefaultApplication(QString::fromLatin1(type), entry);
        FUZZ_CHECK(!found || anyUsable, std::string("found without a usable entry for ") + type);
        if (!found) continue;
        FUZZ_CHECK(DesktopEntryUsable(entry), "an unusable entry was chosen: " + entry.filePath.toStdString());
        FUZZ_CHECK(entry.filePath.startsWith(QString::fromStdString(fuzz::Scratch().path())),
                   "an entry from elsewhere: " + entry.filePath.toStdString());
    }

    // The command for a text file is made from the entry its type finds.
    const QString file = QString::fromStdString(fuzz::Scratch().file("notes.txt"));
    DesktopEntry entry;
    QStringList argv, expected;
    const bool found = FindDefaultApplication(QStringLiteral("text/plain"), entry);
    const bool expectedOk = found && ExpandDesktopExec(entry, file, expected);
    FUZZ_CHECK(DefaultOpenCommand(file, argv) == expectedOk && argv == expected,
               "the command and the lookup differ");
    return 0;
}

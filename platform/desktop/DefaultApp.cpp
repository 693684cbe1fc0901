/*
 * Finds the freedesktop default application for a MIME type and builds the command that opens a
 * local file with it. Folder lists come from the XDG environment variables with their standard
 * fallbacks. LoadRegistry reads every mimeapps.list, plus each applications folder's .desktop
 * files and mimeinfo.cache, once per FindDefaultApplication call. That call tries LookUpType on
 * the type, its canonical name and its ancestors in turn, and DefaultOpenCommand passes the
 * winning entry to ExpandDesktopExec.
 */
#include "platform/desktop/DefaultApp.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <cstdlib>

namespace {

QString EnvFolder(const char* name, const QString& fallback) {
    const char* v = std::getenv(name);
    const QString s = v ? QString::fromLocal8Bit(v) : QString();
    // An unset, empty or relative value falls back, so XDG_CONFIG_HOME=config still gives the
    // .config folder under the home folder.
    return QDir::isAbsolutePath(s) ? QDir::cleanPath(s) : fallback;
}

QStringList EnvFolderList(const char* name, const QStringList& fallback) {
    const char* v = std::getenv(name);
    QStringList out;
    if (v) {
        for (const QString& p : QString::fromLocal8Bit(v).split(QLatin1Char(':'), Qt::SkipEmptyParts))
            if (QDir::isAbsolutePath(p)) out << QDir::cleanPath(p);
    }
    // Relative and empty parts are dropped and the fallback is used only when none is left:
    // "rel:/opt/share:" gives just /opt/share.
    return out.isEmpty() ? fallback : out;
}

QString Home() { return QDir::homePath(); }

QString ConfigHome() { return EnvFolder("XDG_CONFIG_HOME", Home() + QStringLiteral("/.config")); }
QStringList ConfigDirs() { return EnvFolderList("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")}); }
QString DataHome() { return EnvFolder("XDG_DATA_HOME", Home() + QStringLiteral("/.local/share")); }
QStringList DataDirs() {
    return EnvFolderList("XDG_DATA_DIRS",
                         {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

// Lower-cased names from XDG_CURRENT_DESKTOP, in order.
QStringList CurrentDesktops() {
    const char* v = std::getenv("XDG_CURRENT_DESKTOP");
    QStringList out;
    if (v)
        for (const QString& d : QString::fromLocal8Bit(v).split(QLatin1Char(':'), Qt::SkipEmptyParts))
            out << d.toLower();
    return out;
}

// One mimeapps.list: its three groups of type -> desktop ids.
struct MimeAppsList {
    QHash<QString, QStringList> defaults, added, removed;
};

MimeAppsList ReadMimeAppsList(const QString& path) {
    MimeAppsList list;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return list;
    QHash<QString, QStringList>* group = nullptr;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (line == QLatin1String("[Default Applications]")) group = &list.defaults;
            else if (line == QLatin1String("[Added Associations]")) group = &list.added;
            else if (line == QLatin1String("[Removed Associations]")) group = &list.removed;
            else group = nullptr;
            continue;
        }
        // Lines before the first header or under an unknown group are skipped, and so are lines
        // with nothing before the '='.
        if (!group) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        // For "text/plain=a.desktop;b.desktop;" the type is text/plain and the ids are a.desktop
        // and b.desktop.
        const QString type = line.left(eq).trimmed();
        // A repeated key adds to the earlier one.
        (*group)[type] << SplitDesktopList(line.mid(eq + 1));
    }
    return list;
}

// mimeinfo.cache of one applications folder: type -> desktop ids.
QHash<QString, QStringList> ReadMimeInfoCache(const QString& folder) {
    QHash<QString, QStringList> out;
    QFile f(folder + QStringLiteral("/mimeinfo.cache"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Only keys inside [MIME Cache] count; any other header stops collecting until the
            // next [MIME Cache].
            inGroup = line == QLatin1String("[MIME Cache]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq <= 0) continue;
        out[line.left(eq).trimmed()] << SplitDesktopList(line.mid(eq + 1));
    }
    return out;
}

// The .desktop files of one applications folder: id -> path. Subfolders are walked without
// following symbolic links to folders.
QHash<QString, QString> DesktopFilesIn(const QString& folder) {
    QHash<QString, QString> out;
    const QDir base(folder);
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The id is the path below the folder with '/' turned to '-': kde/foo.desktop becomes
        // kde-foo.desktop; the first file found for an id is kept.
        QString id = base.relativeFilePath(path);
        id.replace(QLatin1Char('/'), QLatin1Char('-'));
        if (!out.contains(id)) out.insert(id, path);
    }
    return out;
}

// Everything one lookup reads, gathered once.
struct Registry {
    QList<MimeAppsList> lists;                    // in precedence order
    QStringList appFolders;                       // in precedence order
    // appFolders, desktopFiles and caches are filled by the same folder loop, so index i of each
    // refers to the same folder; LookUpType relies on that.
    QList<QHash<QString, QString>> desktopFiles;  // per folder: id -> path
    QList<QHash<QString, QStringList>> caches;    // per folder: mimeinfo.cache

    // The first folder holding the id wins, so an entry in the user's folder shadows an installed
    // one with the same id.
    QString pathOf(const QString& id) const {
        for (const auto& files : desktopFiles) {
            const auto it = files.constFind(id);
            if (it != files.constEnd()) return it.value();
        }
        return {};
    }

    // entry receives the file read whether or not it proves usable; only a true result makes it
    // the answer.
    bool usable(const QString& id, DesktopEntry& entry) const {
        const QString path = pathOf(id);
        return !path.isEmpty() && ReadDesktopEntry(path, entry) && DesktopEntryUsable(entry);
    }
};

Registry LoadRegistry() {
    Registry r;
    for (const QString& p : MimeAppsListFiles()) r.lists << ReadMimeAppsList(p);
    r.appFolders = ApplicationFolders();
    for (const QString& folder : r.appFolders) {
        r.desktopFiles << DesktopFilesIn(folder);
        r.caches << ReadMimeInfoCache(folder);
    }
    return r;
}

// The application for exactly this type (no parents), or false.
bool LookUpType(const Registry& r, const QString& type, DesktopEntry& entry) {
    // 1. Defaults: the first usable one in the most important list that names one.
    for (const MimeAppsList& list : r.lists)
        for (const QString& id : list.defaults.value(type))
            if (r.usable(id, entry)) return true;

    // 2. Associations, less the removed ones; a removal hides an association of every list
    //    of lower precedence and of the installed entries.
    QSet<QString> removed;
    // Lists are walked in precedence order, so a removal hides only later lists; a list that both
    // adds and removes an id still offers it, because its added group is checked before its
    // removals are recorded.
    for (const MimeAppsList& list : r.lists) {
        for (const QString& id : list.added.value(type))
            if (!removed.contains(id) && r.usable(id, entry)) return true;
        for (const QString& id : list.removed.value(type)) removed.insert(id);
    }
    // An id in this folder's cache counts only when this folder's file is the one pathOf picks, so
    // a cache line for an id shadowed by an earlier folder, or with no file here, is skipped.
    for (int i = 0; i < r.appFolders.size(); ++i) {
        for (const QString& id : r.caches.at(i).value(type))
            if (!removed.contains(id) && r.pathOf(id) == r.desktopFiles.at(i).value(id) &&
                r.usable(id, entry))
                return true;
    }
    // 3. Entries that declare the type but are missing from a stale or absent cache.
    for (int i = 0; i < r.appFolders.size(); ++i) {
        // Sorting gives a fixed choice when several entries declare the type.
        QStringList ids = r.desktopFiles.at(i).keys();
        ids.sort();
        for (const QString& id : ids) {
            if (removed.contains(id) || r.pathOf(id) != r.desktopFiles.at(i).value(id)) continue;
            DesktopEntry e;
            if (ReadDesktopEntry(r.desktopFiles.at(i).value(id), e) && e.mimeTypes.contains(type) &&
                DesktopEntryUsable(e)) {
                entry = e;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

QString MimeTypeOfFile(const QString& path) {
    static const QMimeDatabase db;
    return db.mimeTypeForFile(path, QMimeDatabase::MatchDefault).name();
}

QStringList MimeAppsListFiles() {
    const QStringList desktops = CurrentDesktops();
    QStringList folders;
    folders << ConfigHome() << ConfigDirs();
    folders << DataHome() + QStringLiteral("/applications");
    for (const QString& d : DataDirs()) folders << d + QStringLiteral("/applications");
    QStringList out;
    // Each folder yields its desktop-specific lists first, in XDG_CURRENT_DESKTOP order, then its
    // plain list: with "ubuntu:GNOME" the config home gives ubuntu-mimeapps.list,
    // gnome-mimeapps.list, then mimeapps.list.
    for (const QString& folder : folders) {
        for (const QString& d : desktops) out << folder + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
        out << folder + QStringLiteral("/mimeapps.list");
    }
    return out;
}

QStringList ApplicationFolders() {
    QStringList out;
    out << DataHome() + QStringLiteral("/applications");
    for (const QString& d : DataDirs()) out << d + QStringLiteral("/applications");
    // Keeps the first copy of a repeated folder, so its files are read once and at their highest
    // precedence.
    out.removeDuplicates();
    return out;
}

bool FindDefaultApplication(const QString& mimeType, DesktopEntry& entry) {
    static const QMimeDatabase db;
    // The registry is read anew on every call, so edited lists and newly installed entries count
    // at once.
    const Registry r = LoadRegistry();
    QStringList chain{mimeType};
    const QMimeType mt = db.mimeTypeForName(mimeType);
    if (mt.isValid()) {
        if (mt.name() != mimeType) chain << mt.name();  // an alias names its type
        chain << mt.allAncestors();
    }
    chain.removeDuplicates();
    // The exact type comes first in the chain, so a parent type's application is used only when
    // the type itself has none.
    for (const QString& type : chain)
        if (LookUpType(r, type, entry)) return true;
    return false;
}

bool DefaultOpenCommand(const QString& localFile, QStringList& argv, QString* error) {
    // Cleared first, and ExpandDesktopExec clears it on failure too, so argv is empty whenever
    // false is returned.
    argv.clear();
    const QString type = MimeTypeOfFile(localFile);
    DesktopEntry entry;
    if (!FindDefaultApplication(type, entry)) {
        if (error) *error = QStringLiteral("no application is registered for ") + type;
        return false;
    }
    return ExpandDesktopExec(entry, localFile, argv, error);
}

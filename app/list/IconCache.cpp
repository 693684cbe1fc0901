/*
 * Gives each plain file's row of the main list an image index. GetFileImageIndex takes the
 * extension, shows an icon or cursor file's own picture, else looks for a ".ext=index" line in the
 * cache, and only on a miss asks the source for a theme icon, adds it to the image list and
 * records the line. IconForName keeps its own per-extension memory for the process, drops it when
 * the theme name changes, and calls ChooseIconTheme first so the theme is settled before any
 * lookup.
 */
#include "app/list/IconCache.h"

#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPixmap>

namespace {

// Only A to Z are lowered, so non-ASCII letters keep their case: ".É" stays ".É".
QString AsciiLower(const QString& s) {
    QString out = s;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return out;
}

}  // namespace

// The flag is set before the search, so a run that finds none of the three themes is not repeated
// either.
void ChooseIconTheme() {
    static bool chosen = false;
    if (chosen) return;
    chosen = true;
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != u"hicolor") return;
    for (const QString& theme : {QStringLiteral("Adwaita"), QStringLiteral("breeze"), QStringLiteral("gnome")}) {
        for (const QString& dir : QIcon::themeSearchPaths()) {
            if (QFileInfo::exists(dir + u'/' + theme + QStringLiteral("/index.theme"))) {
                QIcon::setThemeName(theme);
                return;
            }
        }
    }
}

QIcon FileIconSource::IconForName(const QString& name) {
    // The theme's answer per extension is remembered, a missing icon too, so that a folder
    // full of files without an icon asks the theme once.
    static QMimeDatabase db;
    static QHash<QString, QIcon> known;
    static QString knownTheme;
    ChooseIconTheme();
    if (knownTheme != QIcon::themeName()) {
        known.clear();
        knownTheme = QIcon::themeName();
    }
    // A name without a dot gets the empty key, so all such names share one remembered icon;
    // "a.TXT" and "b.txt" both use ".txt".
    const int dot = int(name.lastIndexOf(u'.'));
    const QString key = dot >= 0 ? name.mid(dot).toLower() : QString();
    auto it = known.constFind(key);
    if (it != known.constEnd()) return *it;
    // MatchExtension looks at the name only, so the file is never opened; the specific icon, then
    // the generic one, then a plain text icon are tried.
    const QMimeType mime = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    known.insert(key, icon);
    return icon;
}

QIcon FileIconSource::OwnIcon(const QString& path, int number) {
    // The picture asked for is tried first, then picture 0; a number whose jump fails goes
    // straight to picture 0.
    for (int n : {number, 0}) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        if (n > 0 && !reader.jumpToImage(n)) continue;
        const QImage img = reader.read();
        if (!img.isNull())
            return QIcon(QPixmap::fromImage(img.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    return {};
}

FileIconSource& DefaultIconSource() {
    static FileIconSource source;
    return source;
}

QIcon GetFileIcon(const QString& name) { return DefaultIconSource().IconForName(name); }

// dot <= nameStart covers both a name without a dot and a dot that only starts the name: "/a.b/c"
// gives slash 4, nameStart 5, dot 2, so empty; "/x/.rc" gives nameStart 3, dot 3, so empty;
// "/x/a.TXT" gives ".txt".
QString IconExtension(const QString& path) {
    const int slash = int(path.lastIndexOf(u'/'));
    const int nameStart = slash + 1;
    const int dot = int(path.lastIndexOf(u'.'));
    if (dot <= nameStart) return {};
    return AsciiLower(path.mid(dot));
}

bool IsPerFileIconExtension(const QString& ext) {
    static const QStringList perFile = {".exe", ".ocx", ".src", ".scr", ".msc", ".cpl", ".com",
                                        ".cur", ".ani", ".lnk", ".url", ".website", ".ico"};
    return perFile.contains(ext);
}

// The first line whose key matches decides: a number after "=" that does not parse gives -1
// without looking further. Lines without "=" are skipped.
int FindCachedImageIndex(const QStringList& cache, const QString& ext) {
    const QString key = AsciiLower(ext);
    for (const QString& line : cache) {
        const int eq = int(line.indexOf(u'='));
        if (eq < 0 || QStringView(line).left(eq) != key) continue;
        bool ok = false;
        const int index = QStringView(line).mid(eq + 1).toInt(&ok);
        return ok ? index : -1;
    }
    return -1;
}

int GetFileImageIndex(const QString& path, bool isFile, IconImageList& images, QStringList& cache,
                      FileIconSource& source) {
    if (!isFile) return -1;
    const QString ext = IconExtension(path);
    if (ext == u".") return -1;
    if (ext.isEmpty()) return NoExtensionImage;
    int image = FallbackImage;
    if (IsPerFileIconExtension(ext)) {
        // Only icon and cursor files carry a picture of their own here; the others take the
        // picture of their extension.
        if (ext == u".ico" || ext == u".cur") {
            // Cursor files try their second picture first.
            const QIcon own = source.OwnIcon(path, ext == u".cur" ? 1 : 0);
            if (!own.isNull()) {
                // Own pictures are never written to the cache, since each file differs; once the
                // list holds MaxImageCount images the row gets FallbackImage.
                if (images.ImageCount() < MaxImageCount) image = images.AddImage(own);
                return image;
            }
        }
    }
    const int cached = FindCachedImageIndex(cache, ext);
    if (cached != -1) return cached;
    // A made-up name carries the extension alone, e.g. ".pdf" becomes "file.pdf".
    const QIcon icon = source.IconForName(QStringLiteral("file") + ext);
    if (icon.isNull()) return image;
    // At the cap nothing is cached, so later files of this extension ask the source again and get
    // FallbackImage.
    if (images.ImageCount() < MaxImageCount) {
        image = images.AddImage(icon);
        cache.append(ext + u'=' + QString::number(image));
    }
    return image;
}

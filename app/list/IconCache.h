#pragma once
// Row icons of the main list. Plain files share one image per extension, looked up once in
// the icon theme through the shared MIME database and remembered in the icon cache (lines
// ".ext=index"). Icon and cursor files show their own picture. Everything added at run time
// goes again when the list is cleared.
#include <QIcon>
#include <QString>
#include <QStringList>

// Image indexes with a fixed role.
constexpr int NoExtensionImage = 0;
constexpr int FallbackImage = 15;
// An icon is added only while the image list holds fewer images than this.
constexpr int MaxImageCount = 32766;

// The image list the icons go to.
class IconImageList {
public:
    virtual ~IconImageList() = default;
    virtual int ImageCount() const = 0;
    // Appends the icon and returns its index.
    virtual int AddImage(const QIcon& icon) = 0;
};

// Where icons come from; the default asks the icon theme and reads icon files.
class FileIconSource {
public:
    virtual ~FileIconSource() = default;
    // The theme's icon for a file name by its extension alone (the file need not exist);
    // a null icon when there is none.
    virtual QIcon IconForName(const QString& name);
    // The file's own picture (icon and cursor files); a null icon when it has none.
    // number is the picture inside the file to try first.
    virtual QIcon OwnIcon(const QString& path, int number);
};

// The extension of a path as the icons use it: from the last dot of the name, lower-cased
// in the ASCII range; empty when the name has no dot or its only dot comes first; "." when
// the name ends with a dot.
QString IconExtension(const QString& path);

// Whether files of this extension have a picture of their own each.
bool IsPerFileIconExtension(const QString& ext);

// The image index stored in the cache for ext (any letter case); -1 when none.
int FindCachedImageIndex(const QStringList& cache, const QString& ext);

// The image a plain file's row gets; -1 leaves the row without an image (the path names no
// regular file, or its name ends with a dot). isFile tells whether path names a file (the
// caller knows from its directory entry).
int GetFileImageIndex(const QString& path, bool isFile, IconImageList& images, QStringList& cache,
                      FileIconSource& source);

// Without a desktop session the icon theme is often the bare "hicolor", which holds no
// file-type icons: then an installed full theme (Adwaita, breeze, gnome) is used. Runs once.
void ChooseIconTheme();

// The shared default source.
FileIconSource& DefaultIconSource();
// The theme icon of a file name (DefaultIconSource().IconForName).
QIcon GetFileIcon(const QString& name);

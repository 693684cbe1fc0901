#pragma once
// The main window's image list: 16 x 16 pictures addressed by index. It starts with the
// built-in pictures; icons of file types are appended while folders are listed.
#include <QIcon>
#include <QList>

class TImageList {
public:
    TImageList();

    int Count() const { return static_cast<int>(images_.size()); }
    // Appends an image and returns its index.
    int Add(const QIcon& icon);
    // The image at index, or a null icon for an index outside the list.
    QIcon Icon(int index) const;
    // Removes the images from index count upward.
    void Truncate(int count);

private:
    QList<QIcon> images_;
};

// Indexes of the built-in images.
namespace Img {
constexpr int NoExtension = 0;
constexpr int Folder = 1;
constexpr int ProtectedFile = 2;
constexpr int Decode = 4;
constexpr int Encode = 5;
constexpr int Delete = 11;
constexpr int Desktop = 14;
constexpr int Fallback = 15;
constexpr int Properties = 16;
constexpr int Copy = 18;
constexpr int Search = 20;
constexpr int CancelSearch = 22;
constexpr int Open = 23;
constexpr int Refresh = 24;
constexpr int Insert = 25;
constexpr int ChangePassword = 29;
constexpr int Back = 30;
constexpr int Forward = 31;
constexpr int Link = 32;
constexpr int WordDocument = 34;
constexpr int ExcelDocument = 35;
constexpr int PowerPointDocument = 36;
constexpr int TextDocument = 37;
constexpr int BuiltInCount = 38;
}  // namespace Img

// The built-in pictures, in index order (Img::BuiltInCount of them).
QList<QIcon> BuiltInImages();
// The picture of the create-shortcut button, which is not part of the list.
QIcon ShortcutButtonImage();
// The program's own icon (window, tray).
QIcon ProgramIcon();

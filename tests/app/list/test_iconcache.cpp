// Row icons: one image and one cache line per extension, icon files with their own picture,
// the fixed images, and the image limit.
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include "app/list/FolderFill.h"
#include "app/list/IconCache.h"
#include "tests/common/TestDir.h"

namespace {

struct Images : IconImageList {
    int count = 38;
    int ImageCount() const override { return count; }
    int AddImage(const QIcon& icon) override {
        EXPECT_FALSE(icon.isNull());
        return count++;
    }
};

// A source that counts its questions and knows no icon for ".none".
struct CountingSource : FileIconSource {
    int asked = 0;
    QIcon IconForName(const QString& name) override {
        ++asked;
        if (name.endsWith(".none")) return {};
        QPixmap p(16, 16);
        p.fill(Qt::red);
        return QIcon(p);
    }
};

// A small icon theme of our own with a picture for plain text.
void UseFixtureTheme(const std::string& root) {
    const QString base = QString::fromStdString(root) + "/themes/vctest";
    QDir().mkpath(base + "/16x16/mimetypes");
    vctest::writeFile((base + "/index.theme").toStdString(),
                      "[Icon Theme]\nName=vctest\nDirectories=16x16/mimetypes\n\n"
                      "[16x16/mimetypes]\nSize=16\nType=Fixed\n");
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::green);
    ASSERT_TRUE(img.save(base + "/16x16/mimetypes/text-plain.png"));
    QIcon::setThemeSearchPaths({QString::fromStdString(root) + "/themes"});
    QIcon::setThemeName("vctest");
}

}  // namespace

TEST(IconCache, OneImagePerExtensionWhateverTheCase) {
    vctest::TestDir dir;
    UseFixtureTheme(dir.path());
    const std::string files = dir.file("files");
    QDir().mkpath(QString::fromStdString(files));
    for (int i = 0; i < 30; ++i) vctest::writeFile(files + "/note" + std::to_string(i) + ".txt", "x");
    vctest::writeFile(files + "/UPPER.TXT", "x");
    vctest::writeFile(files + "/Mixed.Txt", "x");

    Images images;
    QStringList cache;
    ListRowContext c;
    c.images = &images;
    c.iconCache = &cache;
    FileListModel model;
    ListRun run;
    ASSERT_TRUE(FillFolderList(model, QString::fromStdString(files), c, run, SortState{}));
    ASSERT_EQ(model.Count(), 32);
    EXPECT_EQ(images.count, 39);
    EXPECT_EQ(cache, QStringList{".txt=38"});
    for (int i = 0; i < model.Count(); ++i) EXPECT_EQ(model.Row(i).image, 38) << model.Row(i).caption.toStdString();
}

TEST(IconCache, FixedImagesOwnPicturesAndMisses) {
    vctest::TestDir dir;
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::yellow);
    for (const char* n : {"a.ico", "b.ico", "C.ICO"}) ASSERT_TRUE(img.save(QString::fromStdString(dir.file(n)), "ICO"));
    vctest::writeFile(dir.file("broken.ico"), "not a picture");
    Images images;
    QStringList cache;
    CountingSource source;
    auto image = [&](const std::string& name, bool isFile = true) {
        return GetFileImageIndex(QString::fromStdString(dir.file(name)), isFile, images, cache, source);
    };
    EXPECT_EQ(image("README"), NoExtensionImage);
    EXPECT_EQ(image(".profile"), NoExtensionImage);  // its only dot comes first
    EXPECT_EQ(image("ends."), -1);                    // left without an image
    EXPECT_EQ(image("folder.txt", false), -1);
    EXPECT_EQ(source.asked, 0);

    // Every icon file adds its own picture; none is cached.
    EXPECT_EQ(image("a.ico"), 38);
    EXPECT_EQ(image("b.ico"), 39);
    EXPECT_EQ(image("C.ICO"), 40);
    EXPECT_EQ(image("a.ico"), 41);
    EXPECT_TRUE(cache.isEmpty());
    // A file of that type without a picture takes its extension's icon, cached once.
    EXPECT_EQ(image("broken.ico"), 42);
    EXPECT_EQ(cache, QStringList{".ico=42"});
    // Programs have no own picture here: the extension's icon, shared.
    EXPECT_EQ(image("x.exe"), 43);
    EXPECT_EQ(image("y.EXE"), 43);
    // No icon to be had: the fallback, asked again next time, nothing cached.
    EXPECT_EQ(image("a.none"), FallbackImage);
    EXPECT_EQ(image("b.none"), FallbackImage);
    EXPECT_EQ(FindCachedImageIndex(cache, ".NONE"), -1);
    EXPECT_EQ(FindCachedImageIndex(cache, ".EXE"), 43);
    EXPECT_EQ(FindCachedImageIndex(QStringList{".bad=x1"}, ".bad"), -1);
    const int asked = source.asked;
    image("c.none");
    EXPECT_EQ(source.asked, asked + 1);
}

TEST(IconCache, ImageLimit) {
    Images images;
    images.count = MaxImageCount - 1;
    QStringList cache;
    CountingSource source;
    EXPECT_EQ(GetFileImageIndex("/x/a.one", true, images, cache, source), MaxImageCount - 1);
    EXPECT_EQ(GetFileImageIndex("/x/a.two", true, images, cache, source), FallbackImage);
    EXPECT_EQ(cache, QStringList{".one=" + QString::number(MaxImageCount - 1)});
    EXPECT_EQ(GetFileImageIndex("/x/b.one", true, images, cache, source), MaxImageCount - 1);
}

TEST(IconCache, Extensions) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b.TXT", ".txt"}, {"/a/.bashrc", ""}, {"/a.d/file", ""}, {"/a/x.", "."},
        {"/a/x.tar.GZ", ".gz"}, {"/a/\u00c4.\u00c4B", ".\u00c4b"},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(IconExtension(QString::fromUtf8(path)), QString::fromUtf8(ext)) << path;
}

/*
 * Shows the properties of one or several entries as rows of a form, each value a selectable label
 * that can be found again by its object name. The constructor fills the rows through BuildSingle
 * or BuildSeveral. These also sum the sizes of the regular files given and set up a FolderSizeWalk
 * for any folders given. A zero-interval timer then calls WalkStep, which reads a bounded batch of
 * entries and has ShowSize rewrite the size labels, until the walk ends and the timer stops.
 * SizeComplete is simply whether that timer has stopped.
 */
#include "app/commands/PropertiesDialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/list/DirEntries.h"
#include "platform/file/FileLayer.h"

// Adds up the entries and file sizes below a set of folders, a few entries at a time. Links
// are counted but never entered.
class FolderSizeWalk {
public:
    explicit FolderSizeWalk(const std::vector<std::string>& roots) {
        for (const std::string& r : roots) pending_.push_back(r);
    }
    // Reads up to budget entries; true when everything is read.
    bool Step(int budget) {
        while (budget > 0) {
            // Enter is reached only when no folder is open, so at most one DirReader is open at a
            // time. Subfolders met while reading wait in pending_, and the last one pushed is read
            // next.
            if (open_.empty()) {
                if (pending_.empty()) return true;
                // A folder that cannot be opened is dropped silently; its parent has already
                // counted it as one item.
                Enter(pending_.back());
                pending_.pop_back();
                continue;
            }
            Level& level = open_.back();
            DirEntry entry;
            if (!level.reader->Next(entry)) {
                open_.pop_back();
                continue;
            }
            --budget;
            ++items;
            // A link to a folder counts as an item but is never entered, so link loops cannot keep
            // the walk going.
            if (entry.isFolder && !entry.isLink)
                pending_.push_back(level.path + "/" + entry.name);
            else if (entry.isRegular)
                bytes += entry.size;
        }
        // The budget can run out right after the last entry, before the reader reports its end.
        // This then returns false, and the next call finishes the walk.
        return open_.empty() && pending_.empty();
    }
    int64_t items = 0;
    int64_t bytes = 0;

private:
    struct Level {
        std::string path;
        std::unique_ptr<DirReader> reader;
    };
    void Enter(const std::string& path) {
        auto reader = std::make_unique<DirReader>(path);
        if (reader->Error() == 0) open_.push_back({path, std::move(reader)});
    }
    std::vector<Level> open_;
    std::vector<std::string> pending_;
};

namespace {

// Entries read per timer tick, so each tick stays short however large the tree is.
constexpr int kWalkBudget = 2000;

QString Counted(int64_t n, const char* one, const char* many) {
    // Example: 1 gives "1 folder" and 1234 gives "1,234 folders" in an English locale; 0 takes the
    // plural.
    return QLocale().toString(qlonglong(n)) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many);
}

// A type name as a heading shows it: "Folder", not "folder".
QString Capitalized(QString s) {
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

QString SizeText(int64_t bytes) {
    const QLocale locale;
    // Example in an English locale: 1000 gives "1,000 bytes", and 1536 gives "1.50 KiB (1,536
    // bytes)".
    if (bytes < 1024) return locale.toString(qlonglong(bytes)) + QStringLiteral(" bytes");
    return locale.formattedDataSize(bytes) + QStringLiteral(" (") + locale.toString(qlonglong(bytes)) +
           QStringLiteral(" bytes)");
}

QString TimeText(int64_t sec, int64_t nsec) {
    // Nanoseconds are cut to whole milliseconds: 5 s and 999999999 ns give 5999 ms.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(sec * 1000 + nsec / 1000000);
    return QLocale().toString(t, QLocale::LongFormat);
}

QString PermissionText(mode_t mode) {
    static const char letters[] = "rwxrwxrwx";
    QString s;
    // 0400 >> i runs from the owner's read bit (i = 0) to the others' execute bit 01 (i = 8). The
    // octal part also keeps the setuid, setgid and sticky bits: 0755 gives "rwxr-xr-x (0755)", and
    // 04755 gives "rwxr-xr-x (4755)".
    for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) ? QLatin1Char(letters[i]) : QLatin1Char('-');
    return s + QStringLiteral(" (") + QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0')) +
           QLatin1Char(')');
}

QString OwnerText(const std::string& path) {
    struct stat st;
    // lstat reports a link's own owner, not its target's. A failed call leaves the field empty,
    // and ids with no name stay as numbers.
    if (::lstat(path.c_str(), &st) != 0) return {};
    QString user = QString::number(st.st_uid), group = QString::number(st.st_gid);
    std::vector<char> buf(16384);
    struct passwd pw, *pwr = nullptr;
    if (getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &pwr) == 0 && pwr)
        user = QString::fromLocal8Bit(pwr->pw_name);
    struct group gr, *grr = nullptr;
    if (getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &grr) == 0 && grr)
        group = QString::fromLocal8Bit(grr->gr_name);
    return user + QStringLiteral(", group ") + group;
}

QString TypeText(const QString& path, const fl::EntryInfo& info) {
    QMimeDatabase db;
    if (info.IsSymlink) {
        char target[4096];
        // readlink does not end the text with a NUL, so only its returned count is used; an error
        // gives "Link to " alone.
        const ssize_t n = ::readlink(path.toStdString().c_str(), target, sizeof target - 1);
        const QString to = n > 0 ? QString::fromUtf8(target, int(n)) : QString();
        return QStringLiteral("Link to ") + to;
    }
    if (info.IsFolder) return Capitalized(db.mimeTypeForName(QStringLiteral("inode/directory")).comment());
    if (!info.IsRegular) return QStringLiteral("Special file");
    // Only the name's extension is matched, so no content is read; an unmatched name gets the
    // database's default type.
    const QMimeType type = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return Capitalized(type.comment()) + QStringLiteral(" (") + type.name() + QLatin1Char(')');
}

QString FolderOfPath(const QString& path) {
    return QString::fromStdString(fl::FolderOf(path.toStdString()));
}

}  // namespace

TPropertiesDialog::TPropertiesDialog(const QStringList& paths, QWidget* parent)
    : QDialog(parent), paths_(paths) {
    setObjectName(QStringLiteral("PropertiesDialog"));
    auto* layout = new QVBoxLayout(this);
    form_ = new QFormLayout;
    form_->setLabelAlignment(Qt::AlignRight);
    layout->addLayout(form_);
    if (paths.size() == 1)
        BuildSingle(paths.first());
    else
        BuildSeveral(paths);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    walkTimer_ = new QTimer(this);
    // With interval 0 a step runs whenever the event loop is idle, so the window stays usable
    // while sizes are added up.
    walkTimer_->setInterval(0);
    connect(walkTimer_, &QTimer::timeout, this, &TPropertiesDialog::WalkStep);
    // The Build functions set walk_ only when a folder was given. Without it the timer never
    // starts, and SizeComplete is true at once. ShowSize must come after the timer exists, since
    // SizeComplete asks it.
    if (walk_) walkTimer_->start();
    ShowSize();
    setMinimumWidth(420);
}

TPropertiesDialog::~TPropertiesDialog() = default;

QLabel* TPropertiesDialog::AddField(const QString& field, const QString& caption, const QString& text) {
    auto* value = new QLabel(text, this);
    // The object name is the key that FieldText uses to find the label.
    value->setObjectName(field);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setWordWrap(true);
    form_->addRow(caption, value);
    return value;
}

void TPropertiesDialog::BuildSingle(const QString& path) {
    const std::string p = path.toStdString();
    fl::EntryInfo info;
    fl::GetEntryInfo(p, info);
    // A path ending in "/" has no file name, so the whole path is shown instead.
    const QString name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
    setWindowTitle(name + QStringLiteral(" Properties"));
    AddField(QStringLiteral("name"), QStringLiteral("Name:"), name);
    AddField(QStringLiteral("type"), QStringLiteral("Type:"), TypeText(path, info));
    AddField(QStringLiteral("location"), QStringLiteral("Location:"), FolderOfPath(path));
    size_ = AddField(QStringLiteral("size"), QStringLiteral("Size:"), QString());
    if (info.IsFolder) {
        contents_ = AddField(QStringLiteral("contents"), QStringLiteral("Contents:"), QString());
        walk_ = std::make_unique<FolderSizeWalk>(std::vector<std::string>{p});
        folders_ = 1;
    } else {
        if (info.IsRegular) fileBytes_ = info.Size;
        files_ = 1;
    }
    AddField(QStringLiteral("modified"), QStringLiteral("Modified:"), TimeText(info.ModifiedSec, info.ModifiedNsec));
    AddField(QStringLiteral("accessed"), QStringLiteral("Accessed:"), TimeText(info.AccessedSec, info.AccessedNsec));
    AddField(QStringLiteral("permissions"), QStringLiteral("Permissions:"), PermissionText(info.Mode));
    AddField(QStringLiteral("owner"), QStringLiteral("Owner:"), OwnerText(p));
}

void TPropertiesDialog::BuildSeveral(const QStringList& paths) {
    std::vector<std::string> roots;
    QString folder = FolderOfPath(paths.first());
    for (const QString& path : paths) {
        fl::EntryInfo info;
        fl::GetEntryInfo(path.toStdString(), info);
        if (info.IsFolder) {
            ++folders_;
            roots.push_back(path.toStdString());
        } else {
            ++files_;
            if (info.IsRegular) fileBytes_ += info.Size;
        }
        // A path in a folder other than the first path's clears folder, and Location then reads
        // "Several folders".
        if (FolderOfPath(path) != folder) folder.clear();
    }
    setWindowTitle(QString::number(paths.size()) + QStringLiteral(" Items Properties"));
    AddField(QStringLiteral("items"), QStringLiteral("Selected:"),
             QStringLiteral("%1 items (%2, %3)")
                 .arg(paths.size())
                 .arg(Counted(folders_, "folder", "folders"))
                 .arg(Counted(files_, "file", "files")));
    AddField(QStringLiteral("location"), QStringLiteral("Location:"),
             folder.isEmpty() ? QStringLiteral("Several folders") : folder);
    size_ = AddField(QStringLiteral("size"), QStringLiteral("Total size:"), QString());
    auto* list = new QListWidget(this);
    list->setObjectName(QStringLiteral("paths"));
    list->addItems(paths);
    list->setMinimumHeight(120);
    form_->addRow(QStringLiteral("Entries:"), list);
    // All folders given share one walk; with no folders the total is final at once.
    if (!roots.empty()) walk_ = std::make_unique<FolderSizeWalk>(roots);
}

void TPropertiesDialog::WalkStep() {
    // The timer stops before ShowSize runs, so the last update drops ", counting...".
    if (!walk_ || walk_->Step(kWalkBudget)) walkTimer_->stop();
    ShowSize();
}

bool TPropertiesDialog::SizeComplete() const { return !walkTimer_->isActive(); }

void TPropertiesDialog::ShowSize() {
    // The total shown is the sizes of the files given plus the bytes found below the folders so
    // far.
    const int64_t inside = walk_ ? walk_->bytes : 0;
    QString text = SizeText(fileBytes_ + inside);
    if (!SizeComplete()) text += QStringLiteral(", counting...");
    size_->setText(text);
    if (contents_)
        contents_->setText(Counted(walk_ ? walk_->items : 0, "item", "items") +
                           (SizeComplete() ? QString() : QStringLiteral(", counting...")));
}

QString TPropertiesDialog::FieldText(const QString& field) const {
    // findChild searches all descendants; a field that was never added gives an empty string.
    const auto* label = findChild<QLabel*>(field);
    return label ? label->text() : QString();
}

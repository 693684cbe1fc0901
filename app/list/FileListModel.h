#pragma once
// The rows of the main list. Each row keeps the texts of its five columns and, beside them,
// the numbers those texts were made from, so that sorting and re-listing never read a text
// back. The image index is also the row's kind: 1 folder, 2 protected file, anything else a
// plain file.
#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

constexpr int FolderImage = 1;
constexpr int ProtectedImage = 2;
constexpr int ListColumnCount = 5;

struct FileRow {
    QString caption;   // the entry's name
    int image = -1;    // image index and kind
    QString type;      // column 1
    QString size;      // column 2 (empty for folders)
    QString date;      // column 3
    QString path;      // column 4: the folder holding the entry, without a trailing "/"
                       // except for the root
    int64_t bytes = 0;     // the size the Size text was made from
    int64_t mtimeNs = 0;   // the time the Date text was made from (NoFileTime: none)

    bool IsFolder() const { return image == FolderImage; }
    bool IsProtected() const { return image == ProtectedImage; }
    // The row's full path: the folder with a trailing "/" and the caption.
    QString FullPath() const;
};

class FileListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FileListModel(QObject* parent = nullptr);

    // Where the row icons come from (the window's image list).
    void SetIconSource(std::function<QIcon(int)> source) { icons_ = std::move(source); }
    // Column captions (Name, Type, Size, Date, Path).
    void SetHeaderTexts(const QStringList& texts);
    // Called when the user commits an edited caption (rename); returns whether to take it.
    void SetRenameHandler(std::function<bool(int row, const QString& name)> h) { rename_ = std::move(h); }

    int Count() const { return int(rows_.size()); }
    const FileRow& Row(int row) const { return rows_[size_t(row)]; }
    // Full path of a row; empty for a row number outside the list.
    QString ItemPath(int row) const;
    // First row (from the top) whose full path equals path exactly; -1 when none.
    int FindRowByPath(const QString& path) const;
    // Number of rows whose full path equals path.
    int CountPath(const QString& path) const;

    // Rows go to the top in the given order, or are appended at the end.
    void InsertAtTop(std::vector<FileRow> rows);
    void Append(std::vector<FileRow> rows);
    void InsertAtTop(FileRow row);
    void Append(FileRow row);
    void RemoveRowAt(int row);
    // Removes every row for which pred is true; returns how many went.
    int RemoveRowsIf(const std::function<bool(const FileRow&)>& pred);
    // Removes the rows whose entry in drop is not 0 (drop has one entry per row).
    int RemoveMarkedRows(const std::vector<char>& drop);
    void Clear();
    // Puts a fresh row in place of a row (the same entry read again); selections and the
    // current index stay on it.
    void ReplaceRow(int row, FileRow fresh);
    // Changes a row's caption (after a rename), keeping everything else.
    void SetCaption(int row, const QString& caption);
    // Counts every change of the rows; equal values mean the same rows in the same order.
    uint64_t Version() const { return version_; }
    // Puts the rows in a new order: order[i] is the old number of the new row i. Selections
    // and other persistent indexes follow their rows.
    void Reorder(const std::vector<int>& order);
    // Rows removed, added and moved in one step: the new list is order, whose entries name
    // old rows (0 and up) or rows of fresh (-1 for fresh[0], -2 for fresh[1], ...). Old rows
    // left out are gone. Selections and other persistent indexes follow the rows kept.
    void Restructure(const std::vector<int>& order, std::vector<FileRow> fresh);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void IndexChanged() {
        indexValid_ = false;
        scansSinceChange_ = 0;
        ++version_;
    }
    void BuildIndex() const;

    std::deque<FileRow> rows_;
    QStringList headers_;
    std::function<QIcon(int)> icons_;
    std::function<bool(int, const QString&)> rename_;
    mutable QHash<QString, int> byPath_;  // full path -> first row
    mutable bool indexValid_ = false;
    mutable int scansSinceChange_ = 0;
    uint64_t version_ = 0;
};

// Full path of the row an index of the list points to: empty for no row.
QString GetItemPath(const QModelIndex& item);

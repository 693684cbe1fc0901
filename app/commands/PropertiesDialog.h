#pragma once
// Our own properties window, for desktops without a file manager on the session bus: for one
// entry its name, type, folder, size, times, permissions and owner; for several entries their
// number, kinds, folder and total size. Folder sizes are added up in small steps after the
// window shows (no link is followed), so a large tree never holds up the program.
#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <memory>

class QLabel;
class QTimer;
class FolderSizeWalk;

class TPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    // paths: existing entries, at least one.
    explicit TPropertiesDialog(const QStringList& paths, QWidget* parent = nullptr);
    ~TPropertiesDialog() override;

    // Text of the value labelled by field: "name", "type", "location", "size", "contents",
    // "modified", "accessed", "permissions", "owner" (one entry); "items", "location",
    // "size" (several). Empty for a field the window does not show.
    QString FieldText(const QString& field) const;
    // The folder sizes are all added up.
    bool SizeComplete() const;

private:
    QLabel* AddField(const QString& field, const QString& caption, const QString& text);
    void BuildSingle(const QString& path);
    void BuildSeveral(const QStringList& paths);
    void WalkStep();
    void ShowSize();

    QStringList paths_;
    class QFormLayout* form_ = nullptr;
    QLabel* size_ = nullptr;
    QLabel* contents_ = nullptr;
    QTimer* walkTimer_ = nullptr;
    std::unique_ptr<FolderSizeWalk> walk_;
    int64_t fileBytes_ = 0;  // sizes of the regular files given directly
    int64_t files_ = 0;
    int64_t folders_ = 0;
};

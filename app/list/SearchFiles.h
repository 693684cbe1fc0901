#pragma once
// The recursive file search of the main window. Execute walks FromPath and its subfolders on
// the calling thread and fires an event for every folder and file found; the handlers decide
// what is accepted. Names starting with "." are never reported and nothing below such a
// folder is walked. The start folder is resolved once (it may be a link, or lie behind one);
// below it links are never followed: a link to a folder is reported as a folder
// but not entered.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "app/list/DirEntries.h"

enum TcySearchOption { soIgnoreAttributes = 1 };

class TcySearchFiles : public QObject {
    Q_OBJECT
public:
    explicit TcySearchFiles(QObject* parent = nullptr);

    QString FromPath;
    QStringList MaskInclude;   // "*" any run of characters, "?" one; letter case ignored
    QStringList MaskExclude;
    bool SubDirectories = true;
    int Options = soIgnoreAttributes;

    // OnValidateDirectory(sender, Directory, ValidDirectoryInclude, ValidDirectoryExclude, Accept)
    std::function<void(TcySearchFiles*, const QString& directory, bool include, bool exclude, bool& accept)>
        OnValidateDirectory;
    // OnValidateFile(sender, ValidMaskInclude, ValidMaskExclude, ValidAttributes, Accept)
    std::function<void(TcySearchFiles*, bool maskInclude, bool maskExclude, bool attributes, bool& accept)>
        OnValidateFile;
    std::function<void(TcySearchFiles*)> OnAbort;
    std::function<void(TcySearchFiles*)> OnTerminate;

    // Walks the folders; returns when the walk has ended or was aborted. Nothing is searched
    // when FromPath is not an existing folder.
    void Execute();
    // Ends a running walk (OnAbort now, OnTerminate once the walk has unwound); nothing when
    // no walk runs. A handler may start a new walk after aborting the running one.
    void Abort();
    bool Searching() const { return walk_ != nullptr; }
    // Whether the walk that is running was told to stop.
    bool Stopping() const { return walk_ && walk_->aborted; }
    // Whether the last walk ended by Abort.
    bool Aborted() const { return lastAborted_; }

    // The entry the current event is about.
    QString CurrentFileName() const { return QString::fromStdString(current_.name); }
    QString CurrentDirectory() const { return currentFolder_; }
    const DirEntry& CurrentEntry() const { return current_; }

    // Whether name matches the mask ("*" and "?" wildcards, letter case ignored).
    static bool MatchesMask(const QString& name, const QString& mask);

private:
    struct WalkState {
        bool aborted = false;
        QStringList include, exclude;  // case-folded masks
    };
    // folder as reported; real where it is read.
    void Walk(const QString& folder, const std::string& real, WalkState& state);

    WalkState* walk_ = nullptr;  // the innermost running walk
    bool lastAborted_ = false;
    DirEntry current_;
    QString currentFolder_;
};

#pragma once
// The main window of the explorer and of the open-in-place mode.
#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/Recovery.h"
#include "app/window/ImageList.h"
#include "app/list/ListView.h"
#include "app/window/StatusBar.h"

class QKeyEvent;
// --- file list ---
class FileListModel;
class FolderTree;
class TcySearchFiles;
struct FileListParts;
// --- end file list ---

// The commands whose buttons and menu items follow the selection. Each is unavailable
// (disabled) until its handler is bound.
enum class ListCommand {
    Open,            // SpeedButton4 / MenuItem1
    Properties,      // SpeedButton5 / MenuItem2
    Copy,            // SpeedButton6 / MenuItem3
    Insert,          // SpeedButton11 / MenuItem8
    Delete,          // SpeedButton7 / MenuItem4
    Encode,          // SpeedButton8 / MenuItem6
    Decode,          // SpeedButton9 / MenuItem7
    ChangePassword,  // SpeedButton12 / MenuItem9
    Shortcut,        // SpeedButton15 / MenuItem10
    Rename,          // MenuItem18
    NewFolder,       // MenuItem13
    NewText,         // MenuItem14
    NewWord,         // MenuItem15
    NewExcel,        // MenuItem16
    NewPowerPoint,   // MenuItem17
};
constexpr int ListCommandCount = 15;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // --- components ---
    QWidget* Panel1 = nullptr;  // toolbar strip, 40 px high
    QLineEdit* ftext = nullptr;
    QLineEdit* Edit2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;   // search
    QToolButton* SpeedButton2 = nullptr;   // cancel search
    QToolButton* SpeedButton3 = nullptr;   // show desktop
    QToolButton* SpeedButton4 = nullptr;   // open
    QToolButton* SpeedButton5 = nullptr;   // properties
    QToolButton* SpeedButton6 = nullptr;   // copy
    QToolButton* SpeedButton7 = nullptr;   // delete
    QToolButton* SpeedButton8 = nullptr;   // encode
    QToolButton* SpeedButton9 = nullptr;   // decode
    QToolButton* SpeedButton10 = nullptr;  // refresh
    QToolButton* SpeedButton11 = nullptr;  // insert from the clipboard
    QToolButton* SpeedButton12 = nullptr;  // change password
    QToolButton* SpeedButton13 = nullptr;  // back
    QToolButton* SpeedButton14 = nullptr;  // forward
    QToolButton* SpeedButton15 = nullptr;  // shortcut on the desktop
    QSplitter* PairSplitter1 = nullptr;
    QWidget* PairSplitterSide1 = nullptr;
    QWidget* PairSplitterSide2 = nullptr;
    QTreeView* ShellTreeView1 = nullptr;
    TListView* ListView1 = nullptr;
    QProgressBar* ECProgressBar1 = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    TImageList* ImageList1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* MenuItem1 = nullptr;   // open
    QAction* MenuItem2 = nullptr;   // properties
    QAction* MenuItem3 = nullptr;   // copy
    QAction* MenuItem4 = nullptr;   // delete
    QAction* MenuItem5 = nullptr;   // show desktop
    QAction* MenuItem6 = nullptr;   // encode
    QAction* MenuItem7 = nullptr;   // decode
    QAction* MenuItem8 = nullptr;   // insert from the clipboard
    QAction* MenuItem9 = nullptr;   // change password
    QAction* MenuItem10 = nullptr;  // shortcut on the desktop
    QAction* MenuItem12 = nullptr;  // New... (the item of MenuItem12Menu)
    QMenu* MenuItem12Menu = nullptr;
    QAction* MenuItem13 = nullptr;  // new folder
    QAction* MenuItem14 = nullptr;  // new text document
    QAction* MenuItem15 = nullptr;  // new Word document
    QAction* MenuItem16 = nullptr;  // new Excel document
    QAction* MenuItem17 = nullptr;  // new PowerPoint document
    QAction* MenuItem18 = nullptr;  // rename
    QAction* Separator1 = nullptr;
    QAction* Separator2 = nullptr;
    QAction* Separator3 = nullptr;
    QAction* Separator4 = nullptr;
    QAction* Separator5 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* MenuItem11 = nullptr;  // close (tray menu)
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QTimer* Timer1 = nullptr;  // deferred start, fires once
    QTimer* Timer2 = nullptr;  // folder change poll

    // Arguments the start reads (the program's command line without the program name).
    QStringList CommandLine;

    // --- life cycle ---
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void FormKeyDown(QKeyEvent* key);
    void FormResize();
    void Timer1Timer();
    // Status panel 1 := message.
    void CatchErr(const QString& message);

    // FormCreate, with an exception it lets out going to CatchErr (the window still opens).
    // False when the start closes the program at once (an unusable argument).
    bool RunFormCreate();
    // Closes the window; asked during FormCreate, the close waits until FormCreate ends.
    void RequestClose();
    // The start reached its end (Timer1 armed).
    bool StartCompleted() const { return startCompleted_; }
    // The start is closing the program without showing the window.
    bool ClosingAtStart() const { return closingAtStart_; }
    // The settings file may be written at close: explorer mode, the start completed, and
    // the file was read or was not there.
    bool SettingsWritable() const;

    // Binds the engine's status texts, message processing and taskbar progress.
    static void BindEngineHooks();
    // Puts the language table's texts into the window's controls and SizeUnits.
    void ApplyLangTexts();

    // --- command state ---
    // Connects a command's button and menu item to handler and makes it available; binding
    // again replaces the handler (an empty one makes the command unavailable).
    void BindCommand(ListCommand command, std::function<void()> handler);
    bool CommandBound(ListCommand command) const;
    QToolButton* CommandButton(ListCommand command) const;
    QAction* CommandItem(ListCommand command) const;
    // Item count in status panel 0 and the buttons from the selection.
    void ListView1Change();
    // The menu items from the selection, the clipboard and the shown folder.
    void PopupMenu1Popup();
    // While a document is made (status names it in panel 1), the commands that change files
    // or the shown folder are held back: their buttons and menu items, the folder tree and
    // Back, Forward and Show Desktop. HoldFileCommands(false) gives them back.
    void HoldFileCommands(bool hold, const QString& status = QString());
    bool FileCommandsHeld() const { return commandsHeld_; }
    // Whether command is unavailable because file commands are held.
    bool CommandHeld(ListCommand command) const;
    // The Office document types that can be created.
    bool WordAvailable = false;
    bool ExcelAvailable = false;
    bool PowerPointAvailable = false;

    // Opens the window at bounds of its own area (without the frame), as stored: with the
    // frame known, fitted with it onto the free area of the screen that holds their centre
    // (else of the primary screen); before it is known, as they are when they lie on that area,
    // else at the layout's bounds brought onto the screen. Once the window manager has framed
    // the shown window, its frame is fitted onto the screen.
    void PlaceWindow(const QRect& bounds);
    // Width of the left pane.
    int SplitterPosition() const;
    void SetSplitterPosition(int position);
    // Column captions of ListView1 (layout texts until the language table applies).
    QStringList ListColumnCaptions;

    // --- hooks bound by the folder navigation ---
    // The folder tree's current path.
    std::function<QString()> TreePath;
    // Selects a folder in the tree; the tree's selection change lists it.
    std::function<void(const QString& folder)> SetTreePath;
    // The tree's selection handler: lists the shown folder afresh.
    std::function<void()> RelistShownFolder;
    // Stops a running search.
    std::function<void()> AbortSearch;
    // The open-in-place cycle, run by the deferred start in that mode.
    std::function<void()> RunOpenInPlace;

    // --- file list ---
    // The list's rows, the folder tree and the search; made by SetUpFileList.
    FileListModel* ListModel = nullptr;
    FolderTree* ShellTree = nullptr;
    TcySearchFiles* cySearchFiles1 = nullptr;
    FileListParts* ListParts = nullptr;
    // Stamp and time of the shown folder at its last listing.
    int64_t ShownFolderStamp = 0;
    double ShownFolderTime = 0;
    // Puts the list model, the tree and the search in place and connects their handlers
    // and the engine's list hooks.
    void SetUpFileList();
    void ShellTreeView1SelectionChanged();
    void SpeedButton13Click();  // back
    void SpeedButton14Click();  // forward
    void MenuItem5Click();      // show desktop
    void SpeedButton3Click();
    void SpeedButton10Click();  // refresh
    void Timer2Timer();         // change poll
    void SpeedButton1Click();   // search
    void SpeedButton2Click();   // cancel search
    void Edit2Change();
    void ListView1ColumnClick(int column);
    void ClearFileList();
    // Lists folder into the (cleared) list; false when a newer listing took over.
    bool FillFolderList(const QString& folder);
    bool AddFileToList(const QString& fullPath);
    bool RemoveFileFromList(const QString& fullPath);
    void RefreshFileList(bool Force);
    // While a batch dialog is open (between the two calls, which may nest), the rows the engine
    // adds and removes are collected and applied together at most every 100 ms and at the end,
    // in sort order, and the change poll does not re-read the shown folder.
    void BeginBatchRows();
    void EndBatchRows();
    bool BatchRowsRunning() const;
    // Forgets the rows noted and not yet applied (the list is about to be listed anew).
    void DropBatchRows();
    // Full path of a row of the list; empty for none.
    QString GetItemPath(int row) const;
    // --- end file list ---

    // --- batch commands ---
    // Binds Encode, Decode, Change password and Delete to their buttons and menu items.
    void SetUpBatchCommands();
    // Full paths of the selected rows, in list order.
    std::vector<std::string> SelectedPaths() const;
    void MenuItem6Click();     // encode
    void SpeedButton8Click();
    void MenuItem7Click();     // decode
    void SpeedButton9Click();
    void MenuItem9Click();     // change password (SpeedButton12 too)
    void MenuItem4Click();     // delete
    void SpeedButton7Click();
    // --- end batch commands ---

    // --- open in place ---
    // Binds the open-in-place cycle to the deferred start, the tray menu's Close item and
    // the Open command of the list.
    void SetUpOpenInPlace();
    // The cycle for CommandLineFile (the deferred start in open-in-place mode).
    void OpenInPlaceRun();
    void MenuItem11Click();    // tray menu: close without encoding
    void TrayIcon1DblClick();  // connected to nothing
    // Open (double click, Enter, SpeedButton4, MenuItem1) on exactly one selected row.
    void ListView1DblClick();
    // --- end open in place ---

    // --- properties and rename ---
    // Binds Properties (SpeedButton5, MenuItem2) and Rename (MenuItem18) and the list's
    // caption editor.
    void SetUpPropertiesAndRename();
    // Starts the in-place rename of the selected row (also after a new item was made).
    void MenuItem18Click();
    // The caption editor committed text for row; what is left in text becomes the caption.
    void ListView1Edited(int row, QString& text);
    // The warning dialog of the rename (one Close button); tests may replace it.
    std::function<void(const QString& caption, const QString& message)> RenameWarning;
    void ShowRenameWarning(const QString& caption, const QString& message);
    // Properties of the selected rows (SpeedButton5 only calls MenuItem2Click).
    void MenuItem2Click();
    void SpeedButton5Click();
    // A caption editor opened by MenuItem18Click that has not committed yet.
    bool RenameEditorOpen = false;
    // --- end properties and rename ---

    // --- clipboard and drop ---
    // Binds Copy (SpeedButton6, MenuItem3), Insert (SpeedButton11, MenuItem8) and drops
    // onto the list.
    void SetUpClipboard();
    // Copy: the full paths of the selected rows go to the clipboard as a file list.
    void MenuItem3Click();
    void SpeedButton6Click();   // only calls MenuItem3Click
    // Insert: every file of the clipboard's file list is listed in its own folder.
    void MenuItem8Click();
    void SpeedButton11Click();  // only calls MenuItem8Click
    // Files dropped on the window with the mouse cursor at cursor (screen coordinates):
    // listed when the cursor lies over ListView1, edges included; a drop elsewhere is
    // ignored. Pending events are processed after each path.
    void ApplicationProperties1DropFiles(const QStringList& paths, const QPoint& cursor);
    // The same with the mouse cursor where it is now.
    void ApplicationProperties1DropFiles(const QStringList& paths);
    // Adds the row of path in its own folder unless a row of exactly that full path is
    // listed; a path that names nothing adds nothing.
    void ListPathOnce(const QString& path);
    // --- end clipboard and drop ---

    // --- new items ---
    // Binds the New submenu's commands (MenuItem13 to MenuItem17).
    void SetUpNewItems();
    void MenuItem13Click();  // new folder
    void MenuItem14Click();  // new text document
    void MenuItem15Click();  // new Word document
    void MenuItem16Click();  // new Excel document
    void MenuItem17Click();  // new PowerPoint document
    // Sets WordAvailable, ExcelAvailable and PowerPointAvailable from the installed document
    // server (the deferred start, explorer mode).
    void DetectOfficeApps();
    // Offers to protect the new file path with a password, lists the shown folder anew and
    // starts the rename of the file's row (the protected file keeps the name), as long as the
    // file's folder is the one shown.
    void OfferEncodeNewFile(const QString& path);
    // --- end new items ---

    // --- desktop shortcuts ---
    // Binds Create shortcut on desktop (SpeedButton15, MenuItem10).
    void SetUpShortcut();
    // Writes a launcher on the desktop for the selected row (a protected file) that opens it
    // in place.
    void MenuItem10Click();
    // --- end desktop shortcuts ---

signals:
    // The window has closed; the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildToolbar();
    void BuildPanes();
    void BuildMenus();
    QToolButton* MakeButton(const char* name, int image, const QString& hint);
    QAction* MakeItem(QMenu* menu, const char* name, int image, const QString& caption);
    // The bounds of the window's own area in its layout, before any settings are read.
    static QRect LayoutBounds();
    // After show, once the window manager has framed the window: its bounds shrunk and moved
    // as far as needed for the whole frame to lie on the screen's free area (once only).
    void FitFrameOnScreen();
    // The names of the keys that open, show the properties of and copy the selection, after
    // a tab in their menu items, in the language of Qt's own texts.
    void ShowKeyNames();
    QString RowPath(int row) const;
    // Whether each command's condition holds now (and its handler is bound).
    std::array<bool, ListCommandCount> CommandConditions() const;
    QString ShownFolder() const;

    std::function<void()> commandHandlers_[ListCommandCount];
    bool commandConnected_[ListCommandCount] = {};
    bool commandsHeld_ = false;
    bool startCompleted_ = false;
    bool closingAtStart_ = false;
    // Open-in-place copies of ended runs that the start-up recovery found.
    std::vector<InPlaceCopy> orphanCopies_;
    bool inFormCreate_ = false;
    bool closeRequested_ = false;
    bool settingsReadable_ = false;
    bool shownOnce_ = false;
    // Where PlaceWindow put the window's own area. It was placed before its frame was known:
    // the frame is fitted once it is.
    QRect placed_;
    bool frameFitPending_ = false;
    bool closed_ = false;
};

extern TForm1* Form1;

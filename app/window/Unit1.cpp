/*
 * TForm1 is the main window. The constructor builds the toolbar, panes, menus, status bar, tray
 * icon and timers, then lets the SetUp* functions bind their handlers. Start-up runs FormCreate
 * inside RunFormCreate: engine hooks, folders, work-folder recovery, texts and settings. Timer1
 * then fires once to settle orphan copies and either open the command-line file or show the last
 * folder. Each ListCommand maps through kCommandParts to a button and a menu item. BindCommand
 * stores its handler, CommandConditions decides what is enabled, and ListView1Change and
 * PopupMenu1Popup apply that. Closing runs closeEvent, FormCloseQuery and FormClose, which writes
 * settings only when SettingsWritable allows.
 */
#include "app/window/Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMoveEvent>
#include <QScreen>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>
#include <sys/stat.h>

#include "app/batch/EventPace.h"
#include "app/config/AppGlobals.h"
#include "app/window/Application.h"
#include "app/list/ContentTypes.h"
#include "app/list/Navigation.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/commands/FileClipboard.h"
#include "app/config/LangTable.h"
#include "app/window/SettingsWindow.h"
#include "app/config/SpecialFolders.h"
#include "app/config/WindowPlacement.h"
#include "app/inplace/OpenInPlace.h"
#include "platform/desktop/TaskbarProgress.h"
#include "app/update/UpdateCheck.h"
#include "app/window/UpdateOffer.h"
#include "app/window/Wait.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"
#include "engine/ProtectedFile.h"
#include "engine/Random.h"
#include "engine/Recovery.h"
#include "platform/file/FileLayer.h"

// Set elsewhere; DeliverCatchingErrors checks it for null before reporting through CatchErr.
TForm1* Form1 = nullptr;

namespace {

constexpr int kPanelHeight = 40;
constexpr int kButtonSize = 23;
constexpr int kControlTop = 8;
constexpr int kSearchFieldWidth = 180;
// Widths of the list's five columns, reapplied each time a model is set.
constexpr int kColumnWidths[5] = {300, 70, 100, 120, 300};
const QColor kProgressColour(37, 176, 6);
// Property of a menu item whose keys the window handles itself: the keys the menu names.
const char kNamedKeys[] = "namedKeys";

bool IsFolder(const QString& path) {
    struct stat st {};
    const QByteArray p = path.toUtf8();
    // stat follows links; an empty path is refused without calling it.
    return !path.isEmpty() && stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A regular file (following a link); folders and other entries do not count.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The commands that act on the selected rows.
bool ActsOnSelection(ListCommand command) {
    switch (command) {
    case ListCommand::Open:
    case ListCommand::Properties:
    case ListCommand::Copy:
    case ListCommand::Delete:
    case ListCommand::Encode:
    case ListCommand::Decode:
    case ListCommand::ChangePassword:
    case ListCommand::Shortcut:
    case ListCommand::Rename:
        return true;
    default:
        return false;
    }
}

// Pointers to members, so one static table serves the window. button is null for commands that
// have only a menu item.
struct CommandParts {
    QToolButton* TForm1::*button;
    QAction* TForm1::*item;
};

// Indexed by int(ListCommand), so the rows must follow the enum's order. The last six commands
// have no toolbar button.
const CommandParts kCommandParts[ListCommandCount] = {
    {&TForm1::SpeedButton4, &TForm1::MenuItem1},    // Open
    {&TForm1::SpeedButton5, &TForm1::MenuItem2},    // Properties
    {&TForm1::SpeedButton6, &TForm1::MenuItem3},    // Copy
    {&TForm1::SpeedButton11, &TForm1::MenuItem8},   // Insert
    {&TForm1::SpeedButton7, &TForm1::MenuItem4},    // Delete
    {&TForm1::SpeedButton8, &TForm1::MenuItem6},    // Encode
    {&TForm1::SpeedButton9, &TForm1::MenuItem7},    // Decode
    {&TForm1::SpeedButton12, &TForm1::MenuItem9},   // ChangePassword
    {&TForm1::SpeedButton15, &TForm1::MenuItem10},  // Shortcut
    {nullptr, &TForm1::MenuItem18},                 // Rename
    {nullptr, &TForm1::MenuItem13},                 // NewFolder
    {nullptr, &TForm1::MenuItem14},                 // NewText
    {nullptr, &TForm1::MenuItem15},                 // NewWord
    {nullptr, &TForm1::MenuItem16},                 // NewExcel
    {nullptr, &TForm1::MenuItem17},                 // NewPowerPoint
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowIcon(ProgramIcon());
    // The image list must exist before BuildToolbar and BuildMenus, which take their icons from
    // it.
    ImageList1 = new TImageList();
    // The layout's default bounds come first; FormCreate places the window again later.
    setGeometry(LayoutBounds());

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    BuildToolbar();
    BuildPanes();
    // BuildMenus adds shortcut actions to ListView1, so BuildPanes has to run before it.
    BuildMenus();
    column->addWidget(Panel1);
    column->addWidget(PairSplitter1, 1);
    column->addWidget(ECProgressBar1);
    setCentralWidget(central);

    // Panel 0 shows the row count. Panel 1 shows messages: errors, hold status and foreign
    // journals.
    StatusBar1 = new TStatusBar({200, 800}, this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);

    TrayIcon1 = new QSystemTrayIcon(ProgramIcon(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setContextMenu(PopupMenu2);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    // Single shot: FormCreate starts it once at the end of a complete start, and Timer1Timer stops
    // it again.
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);

    // The window sees every key before the focused control.
    qApp->installEventFilter(this);
    // The toolbar follows the tree's width, so a resize of the right pane has to lay it out again.
    PairSplitterSide2->installEventFilter(this);
    connect(PairSplitter1, &QSplitter::splitterMoved, this, [this] { FormResize(); });
    // Each new model gets the captions, widths and sort indicator again, and its change signals
    // are connected again, since connections to the previous model do not carry over.
    connect(ListView1, &TListView::ModelSet, this, [this] {
        QAbstractItemModel* model = ListView1->model();
        if (!model) return;
        for (int i = 0; i < ListColumnCaptions.size(); ++i)
            model->setHeaderData(i, Qt::Horizontal, ListColumnCaptions[i]);
        for (int i = 0; i < 5; ++i) ListView1->header()->resizeSection(i, kColumnWidths[i]);
        ListView1->header()->setSortIndicator(0, Qt::AscendingOrder);
        connect(model, &QAbstractItemModel::rowsInserted, this, &TForm1::ListView1Change);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &TForm1::ListView1Change);
        connect(model, &QAbstractItemModel::modelReset, this, &TForm1::ListView1Change);
        connect(model, &QAbstractItemModel::layoutChanged, this, &TForm1::ListView1Change);
        connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &TForm1::ListView1Change);
    });
    // The captions are filled before the first model is set, and the ModelSet handler reads them
    // from ListColumnCaptions.
    for (int i = 0; i < 5; ++i) ListColumnCaptions.append(LangText(i));
    // A model with no rows and five columns, so the header has its captions and right-aligned
    // columns 1 to 3 before any folder is listed.
    auto* layoutModel = new QStandardItemModel(0, 5, ListView1);
    for (int i = 1; i < 4; ++i)
        layoutModel->setHeaderData(i, Qt::Horizontal, int(Qt::AlignRight | Qt::AlignVCenter),
                                   Qt::TextAlignmentRole);
    ListView1->setModel(layoutModel);
    // The SetUp* functions bind the command handlers; until BindCommand runs, each command stays
    // disabled.
    SetUpFileList();  // --- file list ---
    SetUpOpenInPlace();  // --- open in place ---
    SetUpBatchCommands();  // --- batch commands ---
    SetUpPropertiesAndRename();  // --- properties and rename ---
    SetUpClipboard();  // --- clipboard and drop ---
    SetUpNewItems();  // --- new items ---
    SetUpShortcut();  // --- desktop shortcuts ---
    // Places the toolbar controls once they all exist.
    FormResize();
}

TForm1::~TForm1() {
    // The filters go first, so events arriving during the base class's teardown no longer reach
    // this half-destroyed window.
    qApp->removeEventFilter(this);
    PairSplitterSide2->removeEventFilter(this);
    // The base class hides and deletes the controls after this window's own part is gone, and
    // they report to it meanwhile: what calls back into it goes now. Connections of the
    // controls to its handlers end; the list model (icon source, rename handler) and the
    // folder tree (its filter on the tree view) go before the views they serve.
    for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
    delete ShellTree;
    // The pointers are nulled so that code still running afterwards sees no deleted object.
    ShellTree = nullptr;
    delete ListModel;
    ListModel = nullptr;
    delete ImageList1;
    ImageList1 = nullptr;
}

// Every button sits at kControlTop and gets its x from FormResize. NoFocus leaves the focus in the
// list, so the window's keys keep acting on it after a click. An image of -1 means no icon.
QToolButton* TForm1::MakeButton(const char* name, int image, const QString& hint) {
    auto* b = new QToolButton(Panel1);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(kButtonSize, kButtonSize);
    b->setIconSize(QSize(16, 16));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    if (image >= 0) b->setIcon(ImageList1->Icon(image));
    b->setToolTip(hint);
    b->move(0, kControlTop);
    return b;
}

void TForm1::BuildToolbar() {
    // The toolbar has no layout; its controls are placed by hand in FormResize.
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kPanelHeight);
    ftext = new QLineEdit(Panel1);
    ftext->setObjectName(QStringLiteral("ftext"));
    ftext->setReadOnly(true);
    ftext->setGeometry(0, kControlTop, 300, kButtonSize);
    SpeedButton13 = MakeButton("SpeedButton13", Img::Back, LangText(60));
    SpeedButton14 = MakeButton("SpeedButton14", Img::Forward, LangText(61));
    SpeedButton3 = MakeButton("SpeedButton3", Img::Desktop, LangText(5));
    SpeedButton10 = MakeButton("SpeedButton10", Img::Refresh, LangText(6));
    SpeedButton4 = MakeButton("SpeedButton4", Img::Open, LangText(7));
    SpeedButton5 = MakeButton("SpeedButton5", Img::Properties, LangText(8));
    SpeedButton6 = MakeButton("SpeedButton6", Img::Copy, LangText(9));
    SpeedButton11 = MakeButton("SpeedButton11", Img::Insert, LangText(10));
    SpeedButton7 = MakeButton("SpeedButton7", Img::Delete, LangText(11));
    SpeedButton8 = MakeButton("SpeedButton8", Img::Encode, LangText(12));
    SpeedButton9 = MakeButton("SpeedButton9", Img::Decode, LangText(13));
    SpeedButton12 = MakeButton("SpeedButton12", Img::ChangePassword, LangText(14));
    SpeedButton15 = MakeButton("SpeedButton15", -1, LangText(67));
    SpeedButton15->setIcon(ShortcutButtonImage());
    Edit2 = new QLineEdit(Panel1);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setPlaceholderText(LangText(15));
    Edit2->setClearButtonEnabled(false);
    Edit2->setGeometry(0, kControlTop, kSearchFieldWidth, kButtonSize);
    SpeedButton1 = MakeButton("SpeedButton1", Img::Search, LangText(16));
    SpeedButton2 = MakeButton("SpeedButton2", Img::CancelSearch, LangText(17));
    // Search and cancel stay disabled here; nothing in this window enables them.
    SpeedButton1->setEnabled(false);
    SpeedButton2->setEnabled(false);
    // Commands are available once their handlers are bound.
    for (QToolButton* b : {SpeedButton4, SpeedButton5, SpeedButton6, SpeedButton11, SpeedButton7,
                           SpeedButton8, SpeedButton9, SpeedButton12, SpeedButton15})
        b->setEnabled(false);
}

void TForm1::BuildPanes() {
    PairSplitter1 = new QSplitter(Qt::Horizontal, this);
    PairSplitter1->setObjectName(QStringLiteral("PairSplitter1"));
    PairSplitter1->setChildrenCollapsible(false);
    PairSplitterSide1 = new QWidget(PairSplitter1);
    PairSplitterSide1->setObjectName(QStringLiteral("PairSplitterSide1"));
    PairSplitterSide2 = new QWidget(PairSplitter1);
    PairSplitterSide2->setObjectName(QStringLiteral("PairSplitterSide2"));
    auto* left = new QVBoxLayout(PairSplitterSide1);
    left->setContentsMargins(0, 0, 0, 0);
    auto* right = new QVBoxLayout(PairSplitterSide2);
    right->setContentsMargins(0, 0, 0, 0);

    ShellTreeView1 = new QTreeView(PairSplitterSide1);
    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setHeaderHidden(true);
    ShellTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ShellTreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    left->addWidget(ShellTreeView1);

    ListView1 = new TListView(PairSplitterSide2);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    right->addWidget(ListView1);
    // The position arrives in viewport coordinates and is mapped to the screen for the menu.
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
    });

    PairSplitter1->addWidget(PairSplitterSide1);
    PairSplitter1->addWidget(PairSplitterSide2);
    PairSplitter1->setStretchFactor(0, 0);
    // The tree keeps its width and the list takes every change of the window's width.
    PairSplitter1->setStretchFactor(1, 1);
    // Before the window is shown the splitter is narrow, so SetSplitterPosition assumes a 2000
    // total.
    SetSplitterPosition(300);

    ECProgressBar1 = new QProgressBar(this);
    ECProgressBar1->setObjectName(QStringLiteral("ECProgressBar1"));
    ECProgressBar1->setFixedHeight(28);
    ECProgressBar1->setRange(0, 100);
    ECProgressBar1->setValue(0);
    ECProgressBar1->setTextVisible(true);
}

// The action is owned by the window. An image of -1 gives an item without an icon.
QAction* TForm1::MakeItem(QMenu* menu, const char* name, int image, const QString& caption) {
    auto* a = new QAction(caption, this);
    a->setObjectName(QString::fromLatin1(name));
    if (image >= 0) a->setIcon(ImageList1->Icon(image));
    menu->addAction(a);
    return a;
}

void TForm1::BuildMenus() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    MenuItem5 = MakeItem(PopupMenu1, "MenuItem5", Img::Desktop, LangText(5));
    Separator1 = PopupMenu1->addSeparator();
    MenuItem1 = MakeItem(PopupMenu1, "MenuItem1", Img::Open, LangText(7));
    MenuItem2 = MakeItem(PopupMenu1, "MenuItem2", Img::Properties, LangText(8));
    MenuItem18 = MakeItem(PopupMenu1, "MenuItem18", -1, LangText(84));
    MenuItem3 = MakeItem(PopupMenu1, "MenuItem3", Img::Copy, LangText(9));
    MenuItem8 = MakeItem(PopupMenu1, "MenuItem8", Img::Insert, LangText(10));
    Separator2 = PopupMenu1->addSeparator();
    MenuItem10 = MakeItem(PopupMenu1, "MenuItem10", Img::Link, LangText(67));
    MenuItem12Menu = new QMenu(LangText(73), PopupMenu1);
    MenuItem12Menu->setObjectName(QStringLiteral("MenuItem12Menu"));
    // The submenu's own action is kept as MenuItem12, so ApplyLangTexts can set the submenu's
    // caption through it.
    MenuItem12 = MenuItem12Menu->menuAction();
    MenuItem12->setObjectName(QStringLiteral("MenuItem12"));
    PopupMenu1->addMenu(MenuItem12Menu);
    MenuItem13 = MakeItem(MenuItem12Menu, "MenuItem13", Img::Folder, LangText(74));
    MenuItem14 = MakeItem(MenuItem12Menu, "MenuItem14", Img::TextDocument, LangText(75));
    MenuItem15 = MakeItem(MenuItem12Menu, "MenuItem15", Img::WordDocument, LangText(76));
    MenuItem16 = MakeItem(MenuItem12Menu, "MenuItem16", Img::ExcelDocument, LangText(77));
    MenuItem17 = MakeItem(MenuItem12Menu, "MenuItem17", Img::PowerPointDocument, LangText(78));
    Separator3 = PopupMenu1->addSeparator();
    MenuItem6 = MakeItem(PopupMenu1, "MenuItem6", Img::Encode, LangText(12));
    MenuItem7 = MakeItem(PopupMenu1, "MenuItem7", Img::Decode, LangText(13));
    Separator4 = PopupMenu1->addSeparator();
    MenuItem9 = MakeItem(PopupMenu1, "MenuItem9", Img::ChangePassword, LangText(14));
    Separator5 = PopupMenu1->addSeparator();
    MenuItem4 = MakeItem(PopupMenu1, "MenuItem4", Img::Delete, LangText(11));

    // Enter, Alt+Enter, Ctrl+C and Ctrl+I are the window's own keys (FormKeyDown); the menu
    // only names them. The other shortcuts work while the list has the focus.
    const struct {
        QAction* item;
        QKeySequence keys;
    } shortcuts[] = {
        {MenuItem1, QKeySequence(Qt::Key_Return)},
        {MenuItem2, QKeySequence(Qt::ALT | Qt::Key_Return)},
        {MenuItem3, QKeySequence(Qt::CTRL | Qt::Key_C)},
        {MenuItem8, QKeySequence(Qt::CTRL | Qt::Key_I)},
        {MenuItem6, QKeySequence(Qt::CTRL | Qt::Key_E)},
        {MenuItem7, QKeySequence(Qt::CTRL | Qt::Key_D)},
        {MenuItem4, QKeySequence(Qt::Key_Delete)},
    };
    for (const auto& s : shortcuts) {
        // These four get only the property: the menu shows their keys, but no shortcut is
        // registered, so nothing besides FormKeyDown acts on them.
        if (s.item == MenuItem1 || s.item == MenuItem2 || s.item == MenuItem3 || s.item == MenuItem8) {
            s.item->setProperty(kNamedKeys, s.keys);
            continue;
        }
        s.item->setShortcut(s.keys);
        s.item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // Added to the list as well, so the shortcut applies while the list or one of its children
        // has the focus.
        ListView1->addAction(s.item);
    }
    ShowKeyNames();
    // Every command item starts disabled and is enabled only through BindCommand.
    for (int i = 0; i < ListCommandCount; ++i) (this->*kCommandParts[i].item)->setEnabled(false);

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    MenuItem11 = MakeItem(PopupMenu2, "MenuItem11", Img::CancelSearch, LangText(69));
    // The menu's items are set from the current selection each time it opens.
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TForm1::PopupMenu1Popup);
}

// --- life cycle ---

void TForm1::BindEngineHooks() {
    EngineHookSet& hooks = EngineHooks();
    // The engine reaches the window's texts, event processing and taskbar progress only through
    // these hooks; they are bound before anything calls the engine.
    hooks.StatusText = [](int n) { return LangTextUtf8(n); };
    hooks.ProcessMessages = [] { ProcessEventsPaced(); };
    hooks.SetTaskbarProgress = [](int64_t done, int64_t total) { SetTaskbarProgress(done, total); };
}

void TForm1::FormCreate() {
    BindEngineHooks();
    setAcceptDrops(true);
    CommandLineFile.clear();
    // Steady clock ticks mixed with 32 random bits in the high half, so the seed does not rest on
    // the clock alone.
    SeedRandom(static_cast<uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(std::random_device{}()) << 32));
    ChooseLanguage();
    if (!CommandLine.isEmpty() && !CommandLine.first().isEmpty())
        CommandLineFile = QFileInfo(CommandLine.first()).absoluteFilePath().toStdString();

    const SpecialFolderSet folders = GetSpecialFolders();
    DocumentsFolder = DocumentsOrHome(folders.Documents, QDir::homePath().toStdString());
    DesktopFolder = folders.Desktop;
    TempFolder = folders.Temp;
    std::string why;
    WorkFolder = ChooseWorkFolder(UserStateFolder(), UserCacheFolder(), DocumentsFolder, &why);
    // The exception ends FormCreate inside RunFormCreate's DeliverCatchingErrors. startCompleted_
    // stays false, so settings are not written at close.
    if (WorkFolder.empty()) throw std::runtime_error("Cannot create the work folder: " + why);
    // What ended runs left in the work folder is settled before anything else runs: no plain
    // copy outlives a crash, and every replaced file's name holds a whole file. Earlier
    // versions kept the work folder in the temporary folder: what they recorded there is
    // replayed too, and the folder goes once nothing in it is in use. The work folder's own
    // recovery comes last, so that the journal of this run is kept there.
    const std::string earlier = EarlierWorkFolder(TempFolder);
    std::vector<std::string> foreignJournals;
    // An earlier folder equal to the work folder is skipped, so it is neither recovered twice nor
    // removed.
    if (!earlier.empty() && earlier != WorkFolder) {
        RecoverWorkFolder(earlier, &orphanCopies_);
        if (fl::CheckPrivateFolder(earlier) == 0) foreignJournals = fl::ForeignJournals(earlier);
        RemoveEarlierWorkFolder(earlier);
    }
    // Copies found in both folders collect in orphanCopies_, which Timer1Timer settles.
    RecoverWorkFolder(WorkFolder, &orphanCopies_);
    // What is named like a journal but was not written as one by this user is never replayed;
    // the user is told where it is (once the texts are loaded, below).
    for (const std::string& path : fl::ForeignJournals(WorkFolder)) foreignJournals.push_back(path);

    AppVersion = GetFileVersionText(QCoreApplication::applicationFilePath().toStdString());
    const QString caption = AppDisplayName + QStringLiteral(" - V. ") +
                            QString::fromStdString(AppVersion);
    // No application display name: on some desktops Qt appends it to every window title.
    setWindowTitle(caption);
    AppTitle = caption;
    // Records how many images exist before any file-type icon is appended.
    BaseImageCount = ImageList1->Count();
    IconCache.clear();
    ContentTypes.clear();
    LangTable.clear();
    FolderHistory.clear();

    QPalette pal = ECProgressBar1->palette();
    pal.setColor(QPalette::Highlight, kProgressColour);
    pal.setColor(QPalette::HighlightedText, kProgressColour.darker(250));
    ECProgressBar1->setPalette(pal);

    // A command-line path that is no regular file, or no protected file, ends the start here. The
    // close is queued, closingAtStart_ makes RunFormCreate return false, and texts, settings and
    // Timer1 are left out.
    if (!CommandLineFile.empty() &&
        (!IsRegularFile(CommandLineFile) || !IsProtectedFile(CommandLineFile))) {
        closingAtStart_ = true;
        // Queued so that closeEvent does not run inside FormCreate.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    HistoryIndex = 0;
    HistoryNavigating = false;
    LoadLangTable();
    // Loading Qt's translation sends LanguageChange, and changeEvent then renames the menu's keys.
    LoadQtTranslation(LangId);

    // The wait box opens over the main window: over the layout's bounds brought onto the
    // screen (a stored placement, read below, moves both again).
    PlaceWindow(LayoutBounds());
    Wait1 = new TWait1(this);
    Wait1->Label1->setText(LangText(85));
    // Events are processed on both sides of show, so the wait box is painted before the slow reads
    // below.
    QCoreApplication::processEvents();
    Wait1->show();
    QCoreApplication::processEvents();

    if (CommandLineFile.empty()) {
        ContentTypes = ReadContentTypes();
        SettingsState state = LayoutSettings();
        const QScreen* screen = QGuiApplication::primaryScreen();
        const SettingsReadResult read =
            ReadSettingsFile(SettingsFilePath(QString::fromStdString(DocumentsFolder)),
                             screen ? screen->geometry().width() : 1920, state);
        // A file that could not be read is never written over at close, through SettingsWritable.
        // Only a Read result is applied; other results keep the layout's values.
        settingsReadable_ = read != SettingsReadResult::Failed;
        if (read == SettingsReadResult::Read) ApplySettingsToWindow(this, state);
        // The wait box stays in the middle of the window where it now opens.
        if (Wait1) Wait1->CentreOnOwner();
    } else {
        const QString name = QFileInfo(QString::fromStdString(CommandLineFile)).fileName();
        // In command-line mode the title is the file's name, and no settings are read.
        AppTitle = name;
        setWindowTitle(name);
    }
    ApplyLangTexts();
    if (!foreignJournals.empty()) {
        QStringList paths;
        for (const std::string& path : foreignJournals) paths << QString::fromStdString(path);
        // Foreign journals are shown only after the texts are loaded, since LangText(131) is
        // needed.
        StatusBar1->SetPanelText(1, LangText(131) + QLatin1Char(' ') + paths.join(QStringLiteral(", ")));
    }
    // Reached only after a complete start, and startCompleted_ is set after it.
    Timer1->start();
    startCompleted_ = true;
}

QRect TForm1::LayoutBounds() {
    const SettingsState layout = LayoutSettings();
    return QRect(layout.Left, layout.Top, layout.Width, layout.Height);
}

void TForm1::PlaceWindow(const QRect& bounds) {
    const QRect layout = LayoutBounds();
    const std::optional<QMargins> frame = KnownFrame(this);
    // placed_ keeps the bounds given here, and FitFrameOnScreen starts from them.
    placed_ = OpeningBounds(bounds, frame, ScreenAreaAt(bounds), layout, ScreenAreaAt(layout));
    if (placed_ != geometry()) setGeometry(placed_);
    // The frame that a window manager adds once the window is shown may still reach past the
    // screen's edges: it is fitted as soon as it is known.
    frameFitPending_ = !frame;
}

// Runs at most once per placement and returns early until a frame is known. Show, resize, move and
// expose events call it, so whichever comes first after framing does the fit.
void TForm1::FitFrameOnScreen() {
    if (!frameFitPending_ || !isVisible()) return;
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        frameFitPending_ = false;  // the window manager places such a window itself
        return;
    }
    const std::optional<QMargins> frame = KnownFrame(this);
    // Still unknown: the fit stays pending, and a later event tries again.
    if (!frame) return;
    frameFitPending_ = false;
    // From the bounds the window was given, not from the ones it reports now: while the window
    // manager frames it, the window may pass through other places before it puts it there.
    const QRect area = ScreenAreaAt(placed_.marginsAdded(*frame));
    const QRect fitted = FittedWithFrame(placed_, *frame, area);
    if (fitted != placed_) setGeometry(fitted);
}

bool TForm1::RunFormCreate() {
    // While this is set, RequestClose only records the request instead of closing a half-built
    // window.
    inFormCreate_ = true;
    DeliverCatchingErrors([this] {
        FormCreate();
        return true;
    });
    inFormCreate_ = false;
    // A close requested during FormCreate is queued, so it runs after this returns.
    if (closeRequested_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    // False only when the command-line file was refused; an exception inside FormCreate still
    // returns true.
    return !closingAtStart_;
}

void TForm1::RequestClose() {
    if (inFormCreate_)
        closeRequested_ = true;
    else
        close();
}

bool TForm1::SettingsWritable() const {
    // Never in command-line mode, nor after a start that did not finish, nor when the settings
    // file could not be read.
    return CommandLineFile.empty() && startCompleted_ && settingsReadable_;
}

void TForm1::Timer1Timer() {
    CancelFlag = 0;
    Timer1->stop();
    if (!orphanCopies_.empty()) {
        // Moved out and cleared before settling, since a moved-from vector's state is unspecified.
        // A later pass then finds nothing to settle.
        const std::vector<InPlaceCopy> copies = std::move(orphanCopies_);
        orphanCopies_.clear();
        SettleOrphanCopies(this, copies);
        // Reset again after settling, so that a cancel during it does not carry over into what
        // follows.
        CancelFlag = 0;
    }
    if (!CommandLineFile.empty()) {
        if (RunOpenInPlace) RunOpenInPlace();
        // After the opening the window closes; nothing else runs in command-line mode.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    } else {
        DetectOfficeApps();
        // LastDir if it is still a folder, otherwise home; for example, a LastDir on a removed
        // drive gives home.
        const QString folder = IsFolder(LastDir) ? LastDir : QDir::homePath();
        FolderHistory.append(folder);
        HistoryNavigating = true;
        if (SetTreePath) SetTreePath(folder);
    }
    QCoreApplication::processEvents();
}

void TForm1::FormShow() {
    ObtainTaskbarInterface();
    // The update check runs only in normal mode; the wait box closes after it, whether or not it
    // succeeded.
    if (CommandLineFile.empty()) {
        // A failed check shows its error and the start goes on.
        try {
            OfferUpdate(this);
        } catch (...) {
            CatchErr(CurrentExceptionMessage());
        }
    }
    if (Wait1) Wait1->close();
    Wait1 = nullptr;
}

void TForm1::FormCloseQuery(bool& CanClose) {
    // Stops a running search and cancels engine work. The close is never refused here.
    if (AbortSearch) AbortSearch();
    CancelFlag = 1;
    CanClose = true;
}

void TForm1::FormClose() {
    // The shared lists stay: a listing, search or engine run may still be on the stack.
    StopListing = true;
    Timer1->stop();
    Timer2->stop();
    if (SettingsWritable())
        WriteSettingsFile(SettingsFilePath(QString::fromStdString(DocumentsFolder)),
                          ReadSettingsFromWindow(this));
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A second close event is accepted without running FormClose again, so settings are written
    // and Closed is emitted only once.
    if (closed_) {
        event->accept();
        return;
    }
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    closed_ = true;
    FormClose();
    event->accept();
    if (Wait1) Wait1->close();
    emit Closed();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only a non-spontaneous show, one made by the program, runs FormShow; a show from the window
    // system, such as restoring a minimized window, does not.
    if (!event->spontaneous()) FormShow();
    FormResize();
    FitFrameOnScreen();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
    FitFrameOnScreen();
}

void TForm1::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    FitFrameOnScreen();
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Qt's own translation was loaded: the key names follow it.
    if (event->type() == QEvent::LanguageChange) ShowKeyNames();
}

void TForm1::CatchErr(const QString& message) {
    // Shows the message in panel 1, replacing whatever was there.
    if (StatusBar1) StatusBar1->SetPanelText(1, message);
}

// --- texts ---

void TForm1::ShowKeyNames() {
    for (QAction* item : {MenuItem1, MenuItem2, MenuItem3}) {
        const QKeySequence keys = item->property(kNamedKeys).value<QKeySequence>();
        // Text after the first tab is replaced, not appended, so repeated calls do not stack key
        // names. NativeText follows Qt's loaded translation.
        item->setText(item->text().section(QLatin1Char('\t'), 0, 0) + QLatin1Char('\t') +
                      keys.toString(QKeySequence::NativeText));
    }
}

void TForm1::ApplyLangTexts() {
    // Size units are always applied; captions and tooltips only when the language table applies.
    ApplyLangSizeUnits();
    if (!LangTableApplies()) return;
    ListColumnCaptions.clear();
    for (int i = 0; i < 5; ++i) {
        ListColumnCaptions.append(LangText(i));
        if (ListView1->model())
            ListView1->model()->setHeaderData(i, Qt::Horizontal, LangText(i));
    }
    const struct {
        QToolButton* button;
        QAction* item;
        int text;
    } pairs[] = {
        {SpeedButton3, MenuItem5, 5},  {SpeedButton10, nullptr, 6},
        {SpeedButton4, MenuItem1, 7},  {SpeedButton5, MenuItem2, 8},
        {SpeedButton6, MenuItem3, 9},  {SpeedButton11, MenuItem8, 10},
        {SpeedButton7, MenuItem4, 11}, {SpeedButton8, MenuItem6, 12},
        {SpeedButton9, MenuItem7, 13}, {SpeedButton12, MenuItem9, 14},
        {SpeedButton1, nullptr, 16},   {SpeedButton2, nullptr, 17},
        {SpeedButton15, MenuItem10, 67}, {nullptr, MenuItem11, 69},
        {SpeedButton13, nullptr, 60},  {SpeedButton14, nullptr, 61},
        {nullptr, MenuItem12, 73},     {nullptr, MenuItem13, 74},
        {nullptr, MenuItem14, 75},     {nullptr, MenuItem15, 76},
        {nullptr, MenuItem16, 77},     {nullptr, MenuItem17, 78},
        {nullptr, MenuItem18, 84},
    };
    // Each entry pairs a text number with a button's tooltip, a menu item's text, or both.
    for (const auto& p : pairs) {
        const QString text = LangText(p.text);
        if (p.button) p.button->setToolTip(text);
        if (p.item) {
            // Keep the key name that the menu shows after a tab.
            const QString old = p.item->text();
            const qsizetype tab = old.indexOf(QLatin1Char('\t'));
            // The new caption is followed by the old text from its tab on, e.g. "Open\tEnter"
            // keeps "\tEnter" after the new text.
            p.item->setText(tab < 0 ? text : text + old.mid(tab));
        }
    }
    Edit2->setPlaceholderText(LangText(15));
}

// --- command state ---

QToolButton* TForm1::CommandButton(ListCommand command) const {
    const CommandParts& parts = kCommandParts[int(command)];
    // Null for commands that have only a menu item.
    return parts.button ? this->*parts.button : nullptr;
}

QAction* TForm1::CommandItem(ListCommand command) const {
    return this->*kCommandParts[int(command)].item;
}

bool TForm1::CommandBound(ListCommand command) const {
    return bool(commandHandlers_[int(command)]);
}

void TForm1::BindCommand(ListCommand command, std::function<void()> handler) {
    const int i = int(command);
    // Only the first binding connects. A later binding replaces the handler, so a click still runs
    // it once. An empty handler leaves the command disabled.
    const bool first = !commandConnected_[i];
    commandConnected_[i] = true;
    commandHandlers_[i] = std::move(handler);
    const bool bound = CommandBound(command);
    // One connection per command; binding again replaces the handler. A command on the
    // selection looks at the selection when it is started: a menu item keeps the state of the
    // menu's last opening (its key works while the list has the focus), and the buttons are
    // all enabled until the list first changes.
    auto run = [this, i] {
        // Checked when the command is triggered, not when the control was last enabled, since a
        // menu's state can be stale.
        if (!commandHandlers_[i] || CommandHeld(ListCommand(i))) return;
        if (ActsOnSelection(ListCommand(i)) && !CommandConditions()[i]) return;
        commandHandlers_[i]();
    };
    if (QToolButton* b = CommandButton(command)) {
        if (first) connect(b, &QToolButton::clicked, this, run);
        b->setEnabled(bound);
    }
    QAction* item = CommandItem(command);
    if (first) connect(item, &QAction::triggered, this, run);
    item->setEnabled(bound);
}

QString TForm1::RowPath(int row) const {
    const QAbstractItemModel* m = ListView1->model();
    if (!m) return {};
    // The folder comes from column 4 and the name from column 0, joined by AddBackslash.
    const QString folder = m->index(row, 4).data().toString();
    const QString name = m->index(row, 0).data().toString();
    return QString::fromStdString(AddBackslash(folder.toStdString())) + name;
}

QString TForm1::ShownFolder() const {
    return TreePath ? TreePath() : QString();
}

std::array<bool, ListCommandCount> TForm1::CommandConditions() const {
    const int selected = ListView1->SelectedCount();
    bool shortcut = false;
    // The protected-file check on the one selected row runs only when Shortcut is bound.
    if (selected == 1 && CommandBound(ListCommand::Shortcut)) {
        const int row = ListView1->selectionModel()->selectedRows().first().row();
        shortcut = IsProtectedFile(RowPath(row).toStdString());
    }
    // The new-item commands need the shown folder to exist; Word, Excel and PowerPoint also need
    // their program to be available.
    const bool folder = IsFolder(ShownFolder());
    std::array<bool, ListCommandCount> on{};
    on[int(ListCommand::Open)] = selected == 1;
    on[int(ListCommand::Properties)] = selected >= 1;
    on[int(ListCommand::Copy)] = selected >= 1;
    on[int(ListCommand::Insert)] = CommandBound(ListCommand::Insert) && ClipboardHoldsFileList();
    on[int(ListCommand::Delete)] = selected >= 1;
    on[int(ListCommand::Encode)] = selected >= 1;
    on[int(ListCommand::Decode)] = selected >= 1;
    on[int(ListCommand::ChangePassword)] = selected >= 1;
    on[int(ListCommand::Shortcut)] = shortcut;
    on[int(ListCommand::Rename)] = selected == 1;
    on[int(ListCommand::NewFolder)] = folder;
    on[int(ListCommand::NewText)] = folder;
    on[int(ListCommand::NewWord)] = folder && WordAvailable;
    on[int(ListCommand::NewExcel)] = folder && ExcelAvailable;
    on[int(ListCommand::NewPowerPoint)] = folder && PowerPointAvailable;
    for (int i = 0; i < ListCommandCount; ++i)
        on[i] = on[i] && bool(commandHandlers_[i]) && !CommandHeld(ListCommand(i));
    return on;
}

namespace {

// Properties, copying and inserting rows change neither the files nor the shown folder.
bool ChangesFilesOrFolder(ListCommand command) {
    return command != ListCommand::Properties && command != ListCommand::Copy &&
           command != ListCommand::Insert;
}

}  // namespace

bool TForm1::CommandHeld(ListCommand command) const {
    // Only commands that change files or the folder are held; properties, copy and insert keep
    // working.
    return commandsHeld_ && ChangesFilesOrFolder(command);
}

void TForm1::HoldFileCommands(bool hold, const QString& status) {
    // A repeat of the same state changes nothing, so the status text is not cleared or reset.
    if (hold == commandsHeld_) return;
    commandsHeld_ = hold;
    ShellTreeView1->setEnabled(!hold);
    SpeedButton3->setEnabled(!hold);
    MenuItem5->setEnabled(!hold);
    SpeedButton13->setEnabled(!hold && BackEnabled(FolderHistory, HistoryIndex));
    // The history buttons keep their own rules, and are enabled only when not held.
    SpeedButton14->setEnabled(!hold && ForwardEnabled(FolderHistory, HistoryIndex));
    StatusBar1->SetPanelText(1, hold ? status : QString());
    // The held menu items follow now (their shortcuts work while the list has the focus).
    const std::array<bool, ListCommandCount> on = CommandConditions();
    for (int i = 0; i < ListCommandCount; ++i)
        if (ChangesFilesOrFolder(ListCommand(i))) CommandItem(ListCommand(i))->setEnabled(on[i]);
    ListView1Change();
}

void TForm1::ListView1Change() {
    // Panel 0 holds the row count followed by the text LangText(41).
    StatusBar1->SetPanelText(0, QString::number(ListView1->RowCount()) + QLatin1Char(' ') +
                                    LangText(41));
    const std::array<bool, ListCommandCount> on = CommandConditions();
    for (int i = 0; i < ListCommandCount; ++i)
        if (QToolButton* b = CommandButton(ListCommand(i))) b->setEnabled(on[i]);
}

void TForm1::PopupMenu1Popup() {
    const std::array<bool, ListCommandCount> on = CommandConditions();
    for (int i = 0; i < ListCommandCount; ++i) CommandItem(ListCommand(i))->setEnabled(on[i]);
}

// --- keyboard ---

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PairSplitterSide2 && event->type() == QEvent::Resize) {
        FormResize();
        return false;
    }
    // The window manager has framed and mapped the window: its frame is known now.
    if (event->type() == QEvent::Expose && frameFitPending_ && watched == windowHandle()) {
        FitFrameOnScreen();
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        // Once per key: at its first delivery, to a widget of this window.
        auto* w = qobject_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        // A key ignored by a control is sent on to its parents, and the filter sees each of those
        // deliveries. Only the delivery to the focus widget counts, or to the window itself when
        // nothing has the focus.
        if (w && w->window() == this && (w == focus || (!focus && w == this)))
            FormKeyDown(static_cast<QKeyEvent*>(event));
    }
    return false;
}

void TForm1::FormKeyDown(QKeyEvent* key) {
    // Keys typed into the rename editor belong to the editor.
    if (RenameEditorOpen) return;
    const int k = key->key();
    const Qt::KeyboardModifiers mods = key->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    const bool enter = k == Qt::Key_Return || k == Qt::Key_Enter;
    // F5 relists only when the search field is empty, so search results are not replaced.
    if (k == Qt::Key_F5 && Edit2->text().isEmpty()) {
        if (RelistShownFolder) RelistShownFolder();
        ListView1->setFocus();
    }
    if (k == Qt::Key_Escape) {
        ListView1->clearSelection();
        ListView1->setFocus();
    }
    if (ctrl && k == Qt::Key_A) {
        ListView1->selectAll();
        ListView1->setFocus();
    }
    // Enter in the search field starts a search that is enabled and has text.
    if (enter && Edit2->hasFocus() && !Edit2->text().isEmpty() && SpeedButton1->isEnabled())
        SpeedButton1->click();
    // Enter opens only in the list and without Alt or Ctrl; Alt+Enter falls through to properties
    // below.
    if (enter && !Edit2->hasFocus() && ListView1->hasFocus() && SpeedButton4->isEnabled() &&
        !alt && !ctrl)
        SpeedButton4->click();
    if (ctrl && k == Qt::Key_C && SpeedButton6->isEnabled()) {
        SpeedButton6->click();
        ListView1->setFocus();
    }
    // Insert goes by the clipboard as it is now (another program may have filled it since the
    // button was last set). In the search field Ctrl+V is the field's own paste; Ctrl+I is the
    // list's key.
    const bool insertKey = ctrl && ((k == Qt::Key_V && !Edit2->hasFocus()) ||
                                    (k == Qt::Key_I && ListView1->hasFocus()));
    // The conditions are checked at the moment of the key, and the handler runs directly, not
    // through the button.
    if (insertKey && CommandConditions()[int(ListCommand::Insert)]) {
        commandHandlers_[int(ListCommand::Insert)]();
        ListView1->setFocus();
    }
    if (alt && enter && SpeedButton5->isEnabled()) SpeedButton5->click();
}

// --- layout ---

int TForm1::SplitterPosition() const {
    const QList<int> sizes = PairSplitter1->sizes();
    return sizes.isEmpty() ? 0 : sizes.first();
}

void TForm1::SetSplitterPosition(int position) {
    // A splitter not wider than the position, as before it is shown, gets a total of 2000: a
    // position of 300 gives sizes 300 and 1700.
    const int total = PairSplitter1->width() > position ? PairSplitter1->width() : 2000;
    PairSplitter1->setSizes({position, total - position});
}

void TForm1::FormResize() {
    // Splitter and resize signals may arrive before the toolbar and tree exist.
    if (!Panel1 || !ShellTreeView1) return;
    const int treeLeft = ShellTreeView1->mapTo(this, QPoint(0, 0)).x();
    // The path field lies exactly over the tree, at its left and with its width.
    ftext->setGeometry(treeLeft, kControlTop, ShellTreeView1->width(), kButtonSize);

    // The search group is placed from the right edge leftward, with 3 pixel gaps.
    SpeedButton2->move(Panel1->width() - SpeedButton2->width() - 3, kControlTop);
    SpeedButton1->move(SpeedButton2->x() - SpeedButton2->width() - 3, kControlTop);
    Edit2->move(SpeedButton1->x() - Edit2->width() - 3, kControlTop);

    SpeedButton13->move(ftext->x() + ftext->width() + 6, kControlTop);
    SpeedButton14->move(SpeedButton13->x() + SpeedButton13->width() + 3, kControlTop);
    // Twice the width leaves a one-button gap: with the forward button at x 330 and 23 wide, the
    // desktop button goes to 376.
    SpeedButton3->move(SpeedButton14->x() + 2 * SpeedButton14->width(), kControlTop);
    QToolButton* previous = SpeedButton3;
    for (QToolButton* b : {SpeedButton10, SpeedButton4, SpeedButton5, SpeedButton6, SpeedButton11,
                           SpeedButton7, SpeedButton8, SpeedButton9, SpeedButton12,
                           SpeedButton15}) {
        // Each following button sits 3 pixels after the previous one.
        b->move(previous->x() + previous->width() + 3, kControlTop);
        previous = b;
    }
}

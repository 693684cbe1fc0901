// A batch of many small files in the window against the engine alone on the same kind of
// files, in one process and one run: the main window shows a folder of N files of 4 KiB, all
// rows selected, and the encode or decode command runs its password dialog and batch dialog
// as a user would (answered at once); the batch is timed from the dialog's start button until
// the dialog closed, the whole command until it returned with the folder listed anew. The
// baseline calls EncodeFile or DecodeFile on a second folder of the same files in a loop,
// without bars, labels or hooks. Each ratio is printed with its target, and for the runs in
// place the disk flushes (fsync, fdatasync, sync_file_range) made per file.
//   bench_batch [files] [folder] [phase...]   (defaults: 2000, $TMPDIR or /tmp, all four
//   phases: encode-beside decode-beside encode-inplace decode-inplace; a decode takes the
//   files its encode left, which then runs too)
// The window is headless (offscreen platform) with HOME and the XDG folders in a temporary
// folder, so nothing of the user's is read or written.
#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/batch/BatchDialog.h"
#include "app/batch/pwd.h"
#include "app/config/AppGlobals.h"
#include "app/config/SpecialFolders.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/window/Unit1.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/Hooks.h"
#include "engine/ProtectedFile.h"

// Disk flushes of the whole process, counted on their way to the system. These definitions
// stand before the C library's for every call this program and its static libraries make.
namespace {
std::atomic<long> Flushes{0};
}  // namespace

extern "C" int fsync(int fd) {
    Flushes.fetch_add(1, std::memory_order_relaxed);
    return int(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    Flushes.fetch_add(1, std::memory_order_relaxed);
    return int(syscall(SYS_fdatasync, fd));
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    Flushes.fetch_add(1, std::memory_order_relaxed);
    return int(syscall(SYS_sync_file_range, fd, offset, nbytes, flags));
}

namespace {

constexpr size_t FileBytes = 4096;
const char* const Password = "bench password";

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// n files of 4 KiB of random bytes in a new folder.
std::string MakeFolder(const std::string& parent, const std::string& name, int n, uint64_t seed) {
    const std::string folder = parent + "/" + name;
    std::filesystem::create_directories(folder);
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> buf(FileBytes);
    for (int i = 0; i < n; ++i) {
        for (size_t k = 0; k < buf.size(); k += 8) {
            const uint64_t v = rng();
            std::memcpy(&buf[k], &v, 8);
        }
        char fname[32];
        std::snprintf(fname, sizeof fname, "/file%05d.dat", i);
        const int fd = ::open((folder + fname).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, buf.data(), buf.size()) != ssize_t(buf.size())) {
            std::perror("write");
            std::exit(1);
        }
        ::close(fd);
    }
    ::sync();
    return folder;
}

std::vector<std::string> FilesOf(const std::string& folder, bool protectedOnes) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file() && IsProtectedFile(e.path().string()) == protectedOnes) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The engine alone over the files, with no hooks bound; returns seconds and counts failures.
double EngineLoop(const std::vector<std::string>& files, bool encode, bool inPlace, long& flushes, int& failed) {
    const EngineHookSet kept = EngineHooks();
    EngineHookSet bare;
    bare.StatusText = kept.StatusText;
    EngineHooks() = bare;
    CancelFlag = 0;
    failed = 0;
    const long before = Flushes.load();
    const double start = Now();
    for (const std::string& f : files) {
        std::string result;
        const int code = encode ? EncodeFile(result, f, nullptr, nullptr, nullptr, nullptr, nullptr, inPlace)
                                : DecodeFile(result, f, nullptr, nullptr, nullptr, nullptr, nullptr, inPlace);
        if (code != 0) ++failed;
    }
    const double took = Now() - start;
    flushes = Flushes.load() - before;
    EngineHooks() = kept;
    return took;
}

// Answers the modal dialogs of a command: the password dialog with the password, the batch
// dialog with its start button (the clock starts there), any message with its default.
class Driver : public QObject {
public:
    Driver() {
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }
    double started = 0, ended = 0;  // the batch's start and the dialog's close
    int messages = 0;

private:
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_) return;
        if (auto* p = qobject_cast<Tgetpwd*>(w)) {
            last_ = w;
            p->Edit1->setText(QString::fromUtf8(Password));
            if (p->RepeatMode()) p->Edit3->setText(QString::fromUtf8(Password));
            p->Button1->click();
        } else if (auto* b = qobject_cast<BatchDialog*>(w)) {
            last_ = w;
            started = Now();
            connect(b, &QDialog::finished, this, [this] { ended = Now(); });
            b->Button1->click();
        } else if (auto* m = qobject_cast<QMessageBox*>(w)) {
            last_ = w;
            ++messages;
            m->accept();
        }
    }
    QTimer timer_;
    QPointer<QWidget> last_;
};

// The window's command on every row of folder; returns the seconds from the start button to
// the command's return.
double WindowRun(TForm1& form, const std::string& folder, bool encode, bool inPlace, int& messages, double& listing) {
    (encode ? DelByEncode : DelByDecode) = inPlace;
    form.ShellTree->SetPath(QString::fromStdString(folder));
    QApplication::processEvents();
    form.ListView1->selectAll();
    Driver driver;
    if (encode)
        form.MenuItem6Click();
    else
        form.MenuItem7Click();
    const double end = Now();
    const double took = end - driver.started;
    listing = driver.ended > 0 ? end - driver.ended : 0;
    messages = driver.messages;
    return driver.started > 0 ? took : -1;
}

void SetUpHome(const std::string& home) {
    const std::pair<const char*, std::string> env[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_RUNTIME_DIR", home + "/runtime"},
    };
    for (const auto& [k, v] : env) {
        std::filesystem::create_directories(v);
        setenv(k, v.c_str(), 1);
    }
    ::chmod((home + "/runtime").c_str(), 0700);
    std::filesystem::create_directories(home + "/Documents");
    std::filesystem::create_directories(home + "/Desktop");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_CONFIG_DIRS");
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const char* tmp = getenv("TMPDIR");
    const std::string base = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/bench_batch.XXXXXX", base.c_str());
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    SetUpHome(root + "/home");

    QApplication app(argc, argv);
    std::string why;
    WorkFolder = ChooseWorkFolder(UserStateFolder(), UserCacheFolder(), root + "/home/Documents", &why);
    if (WorkFolder.empty()) {
        std::fprintf(stderr, "no work folder: %s\n", why.c_str());
        return 1;
    }
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    TForm1::BindEngineHooks();
    form->resize(1000, 700);
    form->show();
    QApplication::processEvents();

    std::vector<std::string> wanted;
    for (int i = 3; i < argc; ++i) wanted.push_back(argv[i]);
    struct Phase {
        const char* name;
        bool encode, inPlace;
        double target;
    };
    const Phase phases[] = {
        {"encode beside", true, false, 1.5},
        {"decode beside", false, false, 1.5},
        {"encode in place", true, true, 1.3},
        {"decode in place", false, true, 1.3},
    };
    // The best of each over the rounds; the first round runs the window first, the second the
    // engine first, so that neither always meets the disk the other left busy.
    struct Best {
        bool ran = false;
        double window = 1e30, batch = 1e30, engine = 1e30;
        double flushes = 0, windowFlushes = 0;
        int messages = 0, failed = 0;
        size_t files = 0;
    } best[4];
    constexpr int Rounds = 2;

    std::printf("%d files of %zu bytes in %s, best of %d rounds (window first, then engine first), %ld processors\n",
                n, FileBytes, root.c_str(), Rounds, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("batch:  the main window's command with its password and batch dialogs (offscreen) on all rows,\n"
                "        from the batch dialog's start button until the dialog closed\n"
                "command: the same until the command returned, the folder listed anew after the batch\n"
                "engine: EncodeFile/DecodeFile in a loop over the same kind of files, no bars, labels or hooks\n\n");
    {
        // First-time costs (fonts, styles, caches) are paid by an untimed batch of a few files.
        int messages = 0, failed = 0;
        long flushes = 0;
        double listing = 0;
        WindowRun(*form, MakeFolder(root, "warm-window", 20, 3), true, false, messages, listing);
        EngineLoop(FilesOf(MakeFolder(root, "warm-engine", 20, 3), false), true, false, flushes, failed);
    }
    for (int round = 0; round < Rounds; ++round) {
        // Folders of plain files for the encodes; a decode beside takes the protected copies
        // its encode made (the dialog keeps only those of the rows selected), a decode in place
        // what the encode in place left.
        std::string windowFolder[2], engineFolder[2];
        for (int k = 0; k < 4; ++k) {
            const Phase& p = phases[k];
            const int slot = p.inPlace ? 1 : 0;
            const std::string where = p.inPlace ? "inplace" : "beside";
            auto asked = [&](const std::string& what) {
                return wanted.empty() || std::find(wanted.begin(), wanted.end(), what) != wanted.end();
            };
            const bool decodeAsked = asked("decode-" + where);
            if (!asked((p.encode ? "encode-" : "decode-") + where) && !(p.encode && decodeAsked)) continue;
            const std::string tag = where + std::to_string(round);
            if (p.encode) {
                windowFolder[slot] = MakeFolder(root, "window-" + tag, n, 7);
                engineFolder[slot] = MakeFolder(root, "engine-" + tag, n, 7);
            }
            int messages = 0, failed = 0;
            long flushes = 0, windowFlushes = 0;
            double listing = 0, window = 0, engine = 0;
            std::vector<std::string> files;
            auto runWindow = [&] {
                ::sync();
                const long before = Flushes.load();
                window = WindowRun(*form, windowFolder[slot], p.encode, p.inPlace, messages, listing);
                windowFlushes = Flushes.load() - before;
            };
            auto runEngine = [&] {
                ::sync();
                files = FilesOf(engineFolder[slot], !p.encode);
                engine = EngineLoop(files, p.encode, p.inPlace, flushes, failed);
            };
            if (round % 2 == 0) {
                runWindow();
                runEngine();
            } else {
                runEngine();
                runWindow();
            }
            Best& b = best[k];
            if (window < 0) {
                std::printf("  %-16s the batch dialog did not open\n", p.name);
                continue;
            }
            b.ran = true;
            b.window = std::min(b.window, window);
            b.batch = std::min(b.batch, window - listing);
            b.engine = std::min(b.engine, engine);
            b.files = files.size();
            b.flushes = double(flushes) / double(std::max<size_t>(1, files.size()));
            b.windowFlushes = double(windowFlushes) / n;
            b.messages += messages;
            b.failed += failed;
        }
    }

    bool allMet = true;
    for (int k = 0; k < 4; ++k) {
        const Phase& p = phases[k];
        const Best& b = best[k];
        if (!b.ran) continue;
        const double ratio = b.batch / b.engine;
        const bool met = ratio <= p.target;
        allMet = allMet && met;
        std::printf("  %-16s batch %7.2f s (%5.2f ms a file)  command %7.2f s  engine %7.2f s (%5.2f ms a file)\n",
                    p.name, b.batch, 1000 * b.batch / n, b.window, b.engine,
                    1000 * b.engine / double(std::max<size_t>(1, b.files)));
        std::printf("  %-16s batch / engine %.2f (target <= %.1f): %s;  command / engine %.2f\n", "", ratio, p.target,
                    met ? "met" : "NOT MET", b.window / b.engine);
        if (p.inPlace)
            std::printf("  %-16s disk flushes a file: %.2f in the engine's loop, %.2f in the window\n", "", b.flushes,
                        b.windowFlushes);
        if (b.messages) std::printf("  %-16s %d message(s) shown by the window: a file failed\n", "", b.messages);
        if (b.failed) std::printf("  %-16s %d engine run(s) failed\n", "", b.failed);
    }
    std::printf("%s\n", allMet ? "all targets met" : "some targets NOT MET");

    Form1 = nullptr;
    form.reset();
    std::filesystem::remove_all(root);
    return allMet ? 0 : 2;
}

// Listing benchmark: fills, sorts, re-lists and searches with the main window's own routines
// and prints each time beside a floor measured side by side in the same run:
//   fill   vs readdir + fstatat + a 90-byte read of each file of at least 346 bytes
//   search vs a readdir + lstat walk of the tree
// Targets: fill <= 2x its floor, each sort < 0.3 s, re-list after one change < 0.3 s,
// 100,000 rows cost at most 12x 10,000, search <= 1.5x its floor, events at least every
// 50 ms, at most 150 MB resident with 100,000 rows.
// Usage: bench_listing [files=100000] [base folder=/dev/shm or $TMPDIR]
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/config/AppGlobals.h"
#include "app/list/DirEntries.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/list/ListRun.h"
#include "app/window/Unit1.h"
#include "engine/ProtectedFile.h"

namespace {

double Seconds(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e9;
}

double Best(int runs, const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(f));
    return best;
}

void Write(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        perror(path.c_str());
        exit(1);
    }
    close(fd);
}

// A folder of n files of 400 bytes; every hundredth is a protected file.
void MakeFlatFolder(const std::string& dir, int n) {
    mkdir(dir.c_str(), 0700);
    const std::string plain(400, 'p');
    std::string prot(FileSignature, FileSignatureLength);
    prot += std::string(400 - prot.size(), 'h');
    char name[64];
    for (int i = 0; i < n; ++i) {
        const bool p = i % 100 == 0;
        snprintf(name, sizeof name, p ? "/secret%06d.vc" : "/file%06d.dat", i);
        Write(dir + name, p ? prot : plain);
    }
}

// A tree of n files: 1000 folders in 100 groups, the files spread over them.
void MakeTree(const std::string& dir, int n) {
    mkdir(dir.c_str(), 0700);
    const int folders = 1000;
    char buf[128];
    for (int g = 0; g < 100; ++g) {
        snprintf(buf, sizeof buf, "%s/group%03d", dir.c_str(), g);
        mkdir(buf, 0700);
        for (int s = 0; s < folders / 100; ++s) {
            snprintf(buf, sizeof buf, "%s/group%03d/sub%02d", dir.c_str(), g, s);
            mkdir(buf, 0700);
        }
    }
    for (int i = 0; i < n; ++i) {
        const int f = i % folders;
        snprintf(buf, sizeof buf, "%s/group%03d/sub%02d/note%06d.txt", dir.c_str(), f / 10, f % 10, i);
        Write(buf, "x");
    }
}

// readdir + fstatat + a 90-byte read of each regular file of at least 346 bytes.
long FillFloor(const std::string& dir) {
    long sum = 0;
    DIR* d = opendir(dir.c_str());
    const int fd = dirfd(d);
    char head[90];
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        sum += st.st_size;
        if (S_ISREG(st.st_mode) && st.st_size >= 346) {
            const int f = openat(fd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (f >= 0) {
                sum += read(f, head, sizeof head);
                close(f);
            }
        }
    }
    closedir(d);
    return sum;
}

// readdir + lstat walk of a tree.
long WalkFloor(const std::string& dir) {
    long count = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> subs;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string p = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        ++count;
        if (S_ISDIR(st.st_mode)) subs.push_back(p);
    }
    closedir(d);
    for (const auto& s : subs) count += WalkFloor(s);
    return count;
}

long ResidentKb() {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    if (f) fclose(f);
    return kb;
}

}  // namespace

int main(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int files = argc > 1 ? atoi(argv[1]) : 100000;
    std::string base = argc > 2 ? argv[2] : "";
    if (base.empty()) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string templ = base + "/vcbench-XXXXXX";
    if (!mkdtemp(templ.data())) {
        perror("mkdtemp");
        return 1;
    }
    const std::string root = templ;
    QApplication app(argc, argv);

    const int small = files / 10;
    printf("making %d + %d files and a tree of %d files under %s\n", files, small, files, root.c_str());
    MakeFlatFolder(root + "/big", files);
    MakeFlatFolder(root + "/small", small);
    MakeTree(root + "/tree", files);

    TForm1 form;
    Form1 = &form;
    form.resize(1200, 700);
    form.show();
    app.processEvents();

    // Longest time between two event-processing points of the listings.
    QElapsedTimer gap;
    qint64 longestGap = 0, longestTail = 0;
    ListProcessEvents = [&] {
        longestGap = std::max(longestGap, gap.elapsed());
        QCoreApplication::processEvents();
        gap.restart();
    };
    auto show = [&](const std::string& folder) {
        gap.start();
        form.ShellTree->SetPath(QString::fromStdString(folder));
        // From the last event point to the end: the last rows shown and the closing sort.
        longestTail = std::max(longestTail, gap.elapsed());
    };
    auto showOther = [&] {
        gap.start();
        form.ShellTree->SetPath(QString::fromStdString(root));
    };

    // Fill (with the final sort) against its floor, alternating, best of three.
    double fillBig = 1e9, fillSmall = 1e9, floorBig = 1e9;
    for (int i = 0; i < 3; ++i) {
        floorBig = std::min(floorBig, Seconds([&] { FillFloor(root + "/big"); }));
        showOther();
        fillSmall = std::min(fillSmall, Seconds([&] { show(root + "/small"); }));
        showOther();
        fillBig = std::min(fillBig, Seconds([&] { show(root + "/big"); }));
    }
    const qint64 fillGap = longestGap, fillTail = longestTail;
    const long rss = ResidentKb();
    printf("rows listed: %d\n", form.ListModel->Count());
    printf("fill %d files:          %8.3f s   floor %8.3f s   ratio %5.2f   (target <= 2.00)\n", files, fillBig,
           floorBig, fillBig / floorBig);
    printf("fill %d vs %d files:   %8.3f s / %.3f s   ratio %5.2f   (target <= 12)\n", files, small, fillBig, fillSmall,
           fillBig / fillSmall);
    printf("longest gap between event points while filling: %lld ms   (target <= 50)\n", (long long)fillGap);
    printf("last event point to the sorted list: %lld ms\n", (long long)fillTail);
    printf("resident with %d rows:  %ld MB   (target <= 150)\n", form.ListModel->Count(), rss / 1024);

    // Sorting by each column, both directions (header clicks).
    const char* names[] = {"Name", "Type", "Size", "Date", "Path"};
    for (int c = 0; c < 5; ++c) {
        const double first = Seconds([&] { form.ListView1ColumnClick(c); });
        const double second = Seconds([&] { form.ListView1ColumnClick(c); });
        printf("sort by %-4s:            %8.3f s asc  %8.3f s desc   (target < 0.3)\n", names[c], first, second);
    }

    // Re-listing after one file changed, at both sizes.
    // Best of three, each after a change of its own (a new size every time).
    auto relist = [&](const std::string& folder, bool selectOne = false) {
        show(folder);
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            app.processEvents();  // the view lays out the rows before the clock starts
            if (selectOne)  // the selection is looked up again afterwards
                form.ListView1->selectionModel()->select(form.ListModel->index(form.ListModel->Count() / 2, 0),
                                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            Write(folder + "/file000001.dat", std::string(size_t(123 + i), 'c'));
            best = std::min(best, Seconds([&] { form.RefreshFileList(false); }));
        }
        return best;
    };
    const double relistSmall = relist(root + "/small");
    const double relistBig = relist(root + "/big");
    const double statWalk = Best(3, [&] {
        DirReader r(root + "/big");
        DirEntry e;
        while (r.Next(e)) {
        }
    });
    printf("re-list after one change: %8.3f s (%d rows), %.3f s (%d rows)   ratio %5.2f   (target < 0.3, <= 12)\n",
           relistBig, files, relistSmall, small, relistBig / relistSmall);
    const double relistSelected = relist(root + "/big", true);
    printf("re-list after one change, one row selected: %8.3f s   (target < 0.3)\n", relistSelected);
    printf("  readdir + fstatat of the %d entries alone: %.3f s   re-list / that %5.2f\n", files, statWalk,
           relistBig / statWalk);

    // Search of the tree against a readdir + lstat walk.
    show(root + "/tree");
    longestGap = 0;
    double floorWalk = 1e9, search = 1e9;
    int hits = 0;
    for (int i = 0; i < 3; ++i) {
        floorWalk = std::min(floorWalk, Seconds([&] { WalkFloor(root + "/tree"); }));
        search = std::min(search, Seconds([&] {
                              form.Edit2->setText("note0012");
                              gap.start();
                              form.SpeedButton1Click();
                          }));
        hits = form.ListModel->Count();
    }
    printf("search %d files (%d hits): %8.3f s   floor %8.3f s   ratio %5.2f   (target <= 1.50)\n", files, hits, search,
           floorWalk, search / floorWalk);
    printf("longest gap between event points while searching: %lld ms   (target <= 50)\n", (long long)longestGap);

    ListProcessEvents = nullptr;
    Form1 = nullptr;
    form.hide();
    std::filesystem::remove_all(root);
    return 0;
}

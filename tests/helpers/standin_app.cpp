// A stand-in for a user's application, started by the open-in-place tests as the default
// application of a file type. The options are actions, run in the order given; every other
// argument is a file it was asked to open.
//   --record=OUT       write the working folder, "S" when it leads its own session (else
//                      "-") and every argument to OUT, each ended by a NUL
//   --append=TEXT      append TEXT and a line break to each file
//   --overwrite=TEXT   write TEXT over the first bytes of each file (its length stays)
//   --keep-time        after that, set each file's times back to what they were at start
//   --wait=SIGNAL      wait until the file SIGNAL exists
//   --hold             keep each file open from here until the program ends
//   --fork-hold=SIGNAL leave a process of its own session behind that holds each file
//                      open until SIGNAL exists, and go on at once
// With no action at all it exits at once, like an application that hands the file to an
// instance that already runs. When VC_STANDIN_RECORD names a file, the program records there
// as --record does before anything else (for starts that cannot pass options).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

void WaitForFile(const std::string& signal) {
    // Bounded, so that a test that fails never leaves this program behind for long.
    for (int i = 0; i < 120 * 50; ++i) {
        if (access(signal.c_str(), F_OK) == 0) return;
        timespec ts{0, 20 * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

bool WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> actions, files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        (StartsWith(a, "--") ? actions : files).push_back(a);
    }
    std::vector<struct stat> startTimes(files.size());
    for (size_t i = 0; i < files.size(); ++i) stat(files[i].c_str(), &startTimes[i]);
    std::vector<int> held;
    if (const char* env = getenv("VC_STANDIN_RECORD"); env && *env)
        actions.insert(actions.begin(), std::string("--record=") + env);
    for (const std::string& a : actions) {
        if (StartsWith(a, "--record=")) {
            const std::string out = a.substr(9);
            char cwd[4096] = {0};
            if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
            // Working folder, whether it leads a session of its own, then the arguments.
            std::string rec = std::string(cwd) + '\0' + (getsid(0) == getpid() ? "S" : "-") + '\0';
            for (int i = 1; i < argc; ++i) rec += std::string(argv[i]) + '\0';
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || !WriteAll(fd, rec)) return 3;
            close(fd);
        } else if (StartsWith(a, "--append=")) {
            for (const std::string& f : files) {
                const int fd = open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0 || !WriteAll(fd, a.substr(9) + "\n")) return 4;
                fsync(fd);
                close(fd);
            }
        } else if (StartsWith(a, "--overwrite=")) {
            const std::string text = a.substr(12);
            for (const std::string& f : files) {
                const int fd = open(f.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0 || pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size())) return 4;
                fsync(fd);
                close(fd);
            }
        } else if (a == "--keep-time") {
            for (size_t i = 0; i < files.size(); ++i) {
                const timespec t[2] = {startTimes[i].st_atim, startTimes[i].st_mtim};
                utimensat(AT_FDCWD, files[i].c_str(), t, 0);
            }
        } else if (StartsWith(a, "--wait=")) {
            WaitForFile(a.substr(7));
        } else if (a == "--hold") {
            for (const std::string& f : files) held.push_back(open(f.c_str(), O_RDONLY | O_CLOEXEC));
        } else if (StartsWith(a, "--fork-hold=")) {
            const pid_t pid = fork();
            if (pid == 0) {
                setsid();
                for (const std::string& f : files) open(f.c_str(), O_RDONLY | O_CLOEXEC);
                WaitForFile(a.substr(12));
                _exit(0);
            }
        } else {
            std::fprintf(stderr, "standin_app: unknown action %s\n", a.c_str());
            return 2;
        }
    }
    return 0;
}

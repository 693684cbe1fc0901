// A stand-in for the elevation launcher, started by the update tests.
//   --version              prints "pkexec version V" with V from VC_PKEXEC_VERSION (122
//                          when unset or empty) and ends with 0; with
//                          VC_PKEXEC_VERSION_HANG=MARK it first makes the file MARK and then
//                          does not answer for a minute (a launcher that hangs)
//   --keep-cwd             the program keeps the working folder; a launcher older than 121
//                          does not know the option and ends with 127
// Without --keep-cwd the program starts in $HOME, as the launcher starts it in the target
// user's home folder.
//   VC_PKEXEC_WAIT=SIGNAL  first wait until the file SIGNAL exists (the prompt is open), and
//                          remove it
//   VC_PKEXEC_EXIT=CODE    then end with CODE (126: the user dismissed the prompt)
// Otherwise it replaces itself with the program named by its first other argument, handing
// it the remaining arguments, as the launcher does once the user is authorised. Started
// without arguments (as that program, a copy of this one), it waits for
// VC_INSTALLER_WAIT=SIGNAL the same way when set and ends with 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>
#include <unistd.h>

namespace {

// Waits until the file signal exists, then removes it to say it was seen.
void WaitForFile(const char* signal) {
    // Bounded, so that a failed test never leaves this program behind for long.
    for (int i = 0; i < 60 * 50 && access(signal, F_OK) != 0; ++i) {
        timespec ts{0, 20 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    unlink(signal);
}

const char* Version() {
    const char* v = getenv("VC_PKEXEC_VERSION");
    return v && *v ? v : "122";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        if (const char* signal = getenv("VC_INSTALLER_WAIT"); signal && *signal) WaitForFile(signal);
        return 0;
    }
    int first = 1;
    bool keepCwd = false;
    for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
        if (strcmp(argv[first], "--version") == 0) {
            if (const char* mark = getenv("VC_PKEXEC_VERSION_HANG"); mark && *mark) {
                if (FILE* f = fopen(mark, "w")) fclose(f);
                for (int i = 0; i < 60 * 50; ++i) {
                    timespec ts{0, 20 * 1000000L};
                    nanosleep(&ts, nullptr);
                }
            }
            printf("pkexec version %s\n", Version());
            return 0;
        }
        if (strcmp(argv[first], "--keep-cwd") != 0 || atoi(Version()) < 121) {
            fprintf(stderr, "pkexec: unknown option %s\n", argv[first]);
            return 127;
        }
        keepCwd = true;
    }
    if (first == argc) return 127;
    if (const char* signal = getenv("VC_PKEXEC_WAIT"); signal && *signal) WaitForFile(signal);
    if (const char* code = getenv("VC_PKEXEC_EXIT"); code && *code) return atoi(code);
    if (!keepCwd) {
        const char* home = getenv("HOME");
        if (!home || chdir(home) != 0) return 127;
    }
    execv(argv[first], argv + first);
    return 127;
}

// A stand-in for the elevation launcher, started by the update tests.
//   VC_PKEXEC_WAIT=SIGNAL  first wait until the file SIGNAL exists (the prompt is open), and
//                          remove it
//   VC_PKEXEC_EXIT=CODE    then end with CODE (126: the user dismissed the prompt)
// Otherwise it replaces itself with the program named by its first argument, handing it the
// remaining arguments, as the launcher does once the user is authorised. Started without
// arguments (as that program, a copy of this one), it waits for VC_INSTALLER_WAIT=SIGNAL
// the same way when set and ends with 0.
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        if (const char* signal = getenv("VC_INSTALLER_WAIT"); signal && *signal) WaitForFile(signal);
        return 0;
    }
    if (const char* signal = getenv("VC_PKEXEC_WAIT"); signal && *signal) WaitForFile(signal);
    if (const char* code = getenv("VC_PKEXEC_EXIT"); code && *code) return atoi(code);
    execv(argv[1], argv + 1);
    return 127;
}

// A stand-in for the elevation launcher, started by the update tests. With VC_PKEXEC_EXIT set
// it ends at once with that code (126: the user dismissed the prompt). Otherwise it replaces
// itself with the program named by its first argument, handing it the remaining arguments,
// as the launcher does once the user is authorised.
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (const char* code = getenv("VC_PKEXEC_EXIT"); code && *code) return atoi(code);
    if (argc < 2) return 127;
    execv(argv[1], argv + 1);
    return 127;
}

#pragma once
// Starting a program with elevated rights: the desktop's authorisation agent asks the user,
// and the program then runs as the administrator. The launcher is pkexec, handed the program
// as an argument vector (no shell).
#include <cerrno>
#include <functional>
#include <string>

// Starts program (an absolute path) through the launcher with workFolder as the working
// folder and no arguments; the launcher is told to keep that folder when its version (it is
// asked first, for at most LauncherVersionTimeoutMs while idle is called between short polls)
// knows how. Waits, calling idle between short polls, until the launcher has either replaced
// itself with the program (started) or ended: an end with the launcher's "dismissed" (126) or
// "not authorised / cannot run it" (127) code is a failed start, any other end means the
// program ran. Returns 0 for a start, else an error code: the errno value of the failed spawn
// (ENOENT when there is no launcher), ElevationDismissedCode or ElevationNotRunCode for the
// launcher's two codes, ETIMEDOUT when the launcher neither started the program nor ended
// within timeoutMs. With inheritFd >= 0 the launcher (and so the program) inherits that
// descriptor under the same number, close-on-exec or not in this process, so that a program
// named "/proc/self/fd/N" is that very file.
constexpr int ElevationDismissedCode = ECANCELED;  // 126: the password prompt was dismissed
constexpr int ElevationNotRunCode = EACCES;        // 127: not authorised, or it cannot run it
constexpr int LauncherVersionTimeoutMs = 400;
constexpr int ElevationPromptTimeoutMs = 10 * 60 * 1000;
int StartElevated(const std::string& program, const std::string& workFolder,
                  const std::function<void()>& idle, int timeoutMs = ElevationPromptTimeoutMs,
                  int inheritFd = -1);

// The version number of a launcher from what its --version prints ("pkexec version 122":
// 122, "pkexec version 0.105": 0), or -1 when the text names none.
int LauncherVersion(const std::string& text);

// The launcher used by StartElevated: /usr/bin/pkexec, or what a test set (empty restores).
std::string ElevationLauncher();
void SetElevationLauncherForTesting(const std::string& path);

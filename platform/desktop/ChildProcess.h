#pragma once
// A program started as our own child, in a session of its own, so that it can be waited for
// and is not reached by signals meant for our process group. No shell: the argument vector
// is handed to the program as it stands.
#include <string>
#include <sys/types.h>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // reaps the child if it has ended; never kills it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (an absolute path) with the arguments and the working folder. Signal
    // dispositions and the signal mask are reset to the defaults in the child. Returns 0 or
    // the errno value of the failure.
    int Start(const std::vector<std::string>& argv, const std::string& workFolder);
    // Before Start: the child's standard input and output go to /dev/null instead of ours
    // (for helper programs whose talk means nothing to the user).
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    // Before Start: the child inherits descriptor fd under the same number even when it is
    // close-on-exec here.
    void Inherit(int fd) { inherit_ = fd; }

    // True while the child runs (reaps it when it has ended).
    bool Running();
    // Waits up to timeoutMs for the end (0 = only look). True when the child has ended.
    bool WaitFor(int timeoutMs);

    pid_t Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    // Exit status as waitpid reported it; meaningful once Running() is false.
    int Status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    bool quiet_ = false;
    int inherit_ = -1;
    int status_ = 0;
};

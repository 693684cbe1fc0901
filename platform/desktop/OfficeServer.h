#pragma once
// The document server: LibreOffice run headless as a child process, with a private profile
// of its own, to write new Word, Excel and PowerPoint documents. Nothing here shows a
// message; every routine reports through its result.
#include <functional>
#include <string>
#include <vector>

enum class OfficeKind { Word, Excel, PowerPoint };

// Which kinds of document the installed server can write.
struct OfficeApps {
    bool Word = false;
    bool Excel = false;
    bool PowerPoint = false;
};

// The server's start program (absolute, symbolic links resolved), or empty when none is
// installed: the first executable "soffice" in the folders of PATH, else the one in the
// program folder of the Debian packages.
std::string FindOfficeProgram();

// Looks for the program and its components without starting anything: a component counts
// as installed when its module library and its configuration layer sit beside the program
// (program/libswlo.so with share/.registry/writer.xcd, libsclo.so with calc.xcd, libsdlo.so
// with impress.xcd), which is what the writer, calc and impress packages install.
OfficeApps ProbeOfficeApps();

// Writes a new, empty document of kind (a presentation holds one title slide) and moves it
// to target. target is never replaced: when its name is taken the result is EEXIST and
// nothing is left behind. The server works in a private 0700 folder made inside tempBase,
// which is removed again whatever happens. While the server runs, whileWaiting is called
// every few milliseconds (the caller processes its events there); when it returns false the
// server is stopped and the result is ECANCELED. A server that takes longer than timeoutMs
// is stopped too (ETIMEDOUT). Other results: ENOENT when no server is installed, EIO when
// it ended without writing the document, or the errno of the step that failed.
int CreateOfficeDocument(OfficeKind kind, const std::string& target, const std::string& tempBase,
                         const std::function<bool()>& whileWaiting, int timeoutMs = 120000);

// Tests: look for the program only in these folders (instead of PATH and the package
// folder) until cleared.
void SetOfficeSearchFolders(const std::vector<std::string>& folders);
void ClearOfficeSearchFolders();

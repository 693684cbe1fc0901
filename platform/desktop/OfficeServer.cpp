/*
 * Creates new, empty Word, Excel or PowerPoint files with the office suite's soffice program. A
 * small flat OpenDocument file is written into a private temporary folder, converted headless with
 * a throwaway profile, and the result is moved to the target. The program is looked for in the
 * absolute PATH folders and then the package folder, or only in a list a test set. ProbeOfficeApps
 * looks beside the program for each application's library and registry layer. The converter runs
 * as a child polled every 20 ms and is stopped on timeout or when the caller's callback returns
 * false.
 */
#include "platform/desktop/OfficeServer.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop/ChildProcess.h"
#include "platform/file/FileLayer.h"

namespace {

// The program folder of the Debian packages.
constexpr const char* kPackageProgramFolder = "/usr/lib/libreoffice/program";

// gSearchMutex guards gSearchFolders; once set, the list replaces the PATH lookup and the package
// folder entirely.
std::mutex gSearchMutex;
std::optional<std::vector<std::string>> gSearchFolders;

std::vector<std::string> SearchFolders() {
    {
        std::lock_guard<std::mutex> lock(gSearchMutex);
        // A copy is returned while the lock is held, so a concurrent Clear cannot change what the
        // caller iterates. Without a list, PATH is read afresh on every call.
        if (gSearchFolders) return *gSearchFolders;
    }
    std::vector<std::string> folders;
    const char* path = getenv("PATH");
    std::string list = path ? path : "";
    size_t start = 0;
    // "<=" also visits the text after a last colon. "/usr/bin::bin:" gives "/usr/bin", "", "bin"
    // and "", and only "/usr/bin" is kept. An empty PATH yields one empty entry, which is dropped.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        // An empty or relative entry would make the lookup depend on the working folder.
        if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
        start = end + 1;
    }
    // Searched last, so a soffice found on PATH wins.
    folders.push_back(kPackageProgramFolder);
    return folders;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One kind of document: the flat source written, the extension and export filter asked of the
// converter, and the source text.
struct Format {
    const char* sourceExtension;
    const char* targetExtension;
    const char* filter;  // the server's export filter
    const char* content;
};

// Small flat documents the server converts; each opens empty, as a new document does.
const char kText[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body>
  <office:text>
   <text:p/>
  </office:text>
 </office:body>
</office:document>
)";

const char kSpreadsheet[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Sheet1">
    <table:table-column/>
    <table:table-row>
     <table:table-cell/>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
)";

// One slide with the title layout: an empty title and an empty subtitle.
const char kPresentation[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:styles>
  <style:presentation-page-layout style:name="TitleSlide">
   <presentation:placeholder presentation:object="title" svg:x="2cm" svg:y="3cm" svg:width="24cm" svg:height="3cm"/>
   <presentation:placeholder presentation:object="subtitle" svg:x="2cm" svg:y="7cm" svg:width="24cm" svg:height="8cm"/>
  </style:presentation-page-layout>
 </office:styles>
 <office:master-styles>
  <style:master-page style:name="Default"/>
 </office:master-styles>
 <office:body>
  <office:presentation>
   <draw:page draw:name="Slide1" draw:master-page-name="Default"
    presentation:presentation-page-layout-name="TitleSlide">
    <draw:frame presentation:class="title" presentation:placeholder="true"
     svg:x="2cm" svg:y="3cm" svg:width="24cm" svg:height="3cm"><draw:text-box/></draw:frame>
    <draw:frame presentation:class="subtitle" presentation:placeholder="true"
     svg:x="2cm" svg:y="7cm" svg:width="24cm" svg:height="8cm"><draw:text-box/></draw:frame>
   </draw:page>
  </office:presentation>
 </office:body>
</office:document>
)";

const Format& FormatOf(OfficeKind kind) {
    static const Format formats[] = {
        {"fodt", "docx", "MS Word 2007 XML", kText},
        {"fods", "xlsx", "Calc MS Excel 2007 XML", kSpreadsheet},
        {"fodp", "pptx", "Impress MS PowerPoint 2007 XML", kPresentation},
    };
    // kind's integer value picks the row directly, so it must be 0, 1 or 2, and the rows must stay
    // in OfficeKind's order.
    return formats[int(kind)];
}

// file:// address of a local path, every byte but the unreserved ones and "/" escaped.
std::string FileUrl(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/';
        if (plain) {
            url += char(c);
        } else {
            // Each other byte becomes two upper-case hex digits, high nibble first: a space (0x20)
            // gives "%20", and UTF-8 "é" (0xC3 0xA9) gives "%C3%A9".
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// Returns the first non-zero code of creating, writing or closing, so a failed step stops the
// rest.
int WriteNewFile(const std::string& path, const std::string& bytes) {
    fl::FileHandle h;
    if (int rc = fl::CreateNew(path, h.ref())) return rc;
    if (int rc = fl::WriteAll(h.get(), bytes.data(), bytes.size())) return rc;
    return h.close(true);
}

// The private folder of one run; removed with everything in it when it goes out of scope
// (links inside are removed, never followed).
class PrivateFolder {
public:
    int Make(const std::string& base) {
        // One trailing slash is dropped, so "/tmp/" and "/tmp" both give "/tmp/office-XXXXXX".
        // mkdtemp fills in the X's and creates the folder with mode 0700. On failure path_ stays
        // empty, and the destructor then removes nothing.
        std::string templ = (base.empty() ? std::string("/tmp") : base);
        if (templ.size() > 1 && templ.back() == '/') templ.pop_back();
        templ += "/office-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return errno;
        path_ = buf.data();
        return 0;
    }
    ~PrivateFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // The error_code overload keeps a failure from throwing out of a destructor; whatever
        // cannot be removed stays.
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The caller's base comes first, then TMPDIR only when it is absolute, else /tmp.
std::string TempBaseOr(const std::string& tempBase) {
    if (!tempBase.empty()) return tempBase;
    const char* t = getenv("TMPDIR");
    return t && t[0] == '/' ? t : "/tmp";
}

// Stops the child and everything it started (it leads a session of its own), then reaps it.
void StopServer(ChildProcess& child) {
    // A negative pid sends SIGKILL to the process group whose id is the child's pid, which also
    // reaches helpers it started. WaitFor then reaps it, for at most 5000 ms.
    if (child.Running()) kill(-child.Pid(), SIGKILL);
    child.WaitFor(5000);
}

}  // namespace

std::string FindOfficeProgram() {
    for (const std::string& folder : SearchFolders()) {
        const std::string candidate = folder + "/soffice";
        // Only a regular, executable file counts. realpath resolves links, so the returned path's
        // folder is the real program folder that ProbeOfficeApps looks in.
        if (!IsFile(candidate) || access(candidate.c_str(), X_OK) != 0) continue;
        char resolved[PATH_MAX];
        if (!realpath(candidate.c_str(), resolved)) continue;
        return resolved;
    }
    return {};
}

OfficeApps ProbeOfficeApps() {
    OfficeApps apps;
    const std::string program = FindOfficeProgram();
    if (program.empty()) return apps;
    const std::string folder = fl::FolderOf(program);
    // For /usr/lib/libreoffice/program this is /usr/lib/libreoffice/program/../share/.registry/,
    // that is, share/.registry beside the program folder.
    const std::string registry = folder + "/../share/.registry/";
    auto installed = [&](const char* library, const char* layer) {
        return IsFile(folder + "/" + library) && IsFile(registry + layer);
    };
    // Each application counts only when both its library and its registry layer are regular files.
    apps.Word = installed("libswlo.so", "writer.xcd");
    apps.Excel = installed("libsclo.so", "calc.xcd");
    apps.PowerPoint = installed("libsdlo.so", "impress.xcd");
    return apps;
}

int CreateOfficeDocument(OfficeKind kind, const std::string& target, const std::string& tempBase,
                         const std::function<bool()>& whileWaiting, int timeoutMs) {
    const std::string program = FindOfficeProgram();
    if (program.empty()) return ENOENT;
    // An existing target is refused before any work, so a name that is taken costs no conversion.
    if (fl::EntryExists(target)) return EEXIST;
    const Format& format = FormatOf(kind);

    PrivateFolder work;
    if (int rc = work.Make(TempBaseOr(tempBase))) return rc;
    // The converter names its output after the source's base name, which is why the result is
    // looked for as out/new.<target extension>.
    const std::string source = work.Path() + "/new." + format.sourceExtension;
    const std::string outFolder = work.Path() + "/out";
    // A fresh profile folder per run, passed as a file URL, keeps the conversion apart from the
    // user's own office profile.
    const std::string profile = work.Path() + "/profile";
    if (int rc = WriteNewFile(source, format.content)) return rc;
    // The errno of whichever mkdir failed is returned; the private folder's destructor removes
    // what was made.
    if (mkdir(outFolder.c_str(), 0700) != 0 || mkdir(profile.c_str(), 0700) != 0) return errno;

    const std::vector<std::string> argv = {
        program,
        "--headless",
        "--norestore",
        "--nologo",
        "-env:UserInstallation=" + FileUrl(profile),
        "--convert-to",
        std::string(format.targetExtension) + ":" + format.filter,
        "--outdir",
        outFolder,
        source,
    };
    ChildProcess child;
    child.SetQuiet(true);  // the server's notes on each conversion mean nothing to the user
    if (int rc = child.Start(argv, work.Path())) return rc;
    const auto started = std::chrono::steady_clock::now();
    // WaitFor(20) is false while the child still runs. The time is measured on the steady clock,
    // so changes to the system clock neither shorten nor stretch timeoutMs.
    while (!child.WaitFor(20)) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        if (waited.count() >= timeoutMs) {
            StopServer(child);
            return ETIMEDOUT;
        }
        // The timeout is checked first, so a run past timeoutMs reports ETIMEDOUT even when the
        // callback would also cancel.
        if (whileWaiting && !whileWaiting()) {
            StopServer(child);
            return ECANCELED;
        }
    }
    const std::string written = outFolder + "/new." + format.targetExtension;
    fl::EntryInfo info;
    // The converter's exit status is not consulted: success means a non-empty regular file at the
    // expected name, otherwise EIO.
    if (fl::GetEntryInfo(written, info) != 0 || !info.IsRegular || info.Size == 0) return EIO;
    // After the move, or after a failed one, leaving the function removes the private folder and
    // everything left in it.
    return fl::MoveFile(written, target);
}

// A set list replaces the PATH folders and the package folder; ClearOfficeSearchFolders returns to
// the PATH lookup.
void SetOfficeSearchFolders(const std::vector<std::string>& folders) {
    std::lock_guard<std::mutex> lock(gSearchMutex);
    gSearchFolders = folders;
}

void ClearOfficeSearchFolders() {
    std::lock_guard<std::mutex> lock(gSearchMutex);
    gSearchFolders.reset();
}

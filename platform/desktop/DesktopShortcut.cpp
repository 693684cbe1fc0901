/*
 * Writes a .desktop launcher that runs a target program with one argument. LauncherText builds the
 * file text, quoting the Exec words with QuoteExecArgument and escaping each value with
 * EscapeDesktopValue. CreateShortcut writes that text to a hidden temporary file in the link's
 * folder, sets its mode, flushes and closes it, and only then moves it to the link path.
 */
#include "platform/desktop/DesktopShortcut.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/file/FileLayer.h"

namespace {

constexpr char kSuffix[] = ".desktop";
constexpr mode_t kLauncherMode = 0700;

// The launcher's file name without its folder and without ".desktop".
std::string LauncherName(const std::string& linkPath) {
    const std::size_t slash = linkPath.rfind('/');
    std::string name = slash == std::string::npos ? linkPath : linkPath.substr(slash + 1);
    const std::size_t n = sizeof kSuffix - 1;
    // Only a name longer than the suffix loses it: My App.desktop gives My App, while a file named
    // just .desktop keeps its name.
    if (name.size() > n && name.compare(name.size() - n, n, kSuffix) == 0)
        name.resize(name.size() - n);
    return name;
}

void AddKey(std::string& out, const char* key, const std::string& value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

std::string LauncherText(const std::string& target, const std::string& argument,
                         const std::string& folder, const std::string& description,
                         const std::string& icon, const std::string& linkPath) {
    std::string out = "[Desktop Entry]\n";
    AddKey(out, "Type", "Application");
    AddKey(out, "Version", "1.0");
    AddKey(out, "Name", EscapeDesktopValue(LauncherName(linkPath)));
    AddKey(out, "Comment", EscapeDesktopValue(description));
    // Two escaping layers match the reader's two: argument a"b becomes "a\"b" for Exec and is
    // stored as "a\\"b"; UnescapeDesktopValue and SplitExec turn it back into a"b.
    AddKey(out, "Exec",
           EscapeDesktopValue(QuoteExecArgument(target) + ' ' + QuoteExecArgument(argument)));
    if (!folder.empty()) AddKey(out, "Path", EscapeDesktopValue(folder));
    if (!icon.empty()) AddKey(out, "Icon", EscapeDesktopValue(icon));
    AddKey(out, "Terminal", "false");
    return out;
}

}  // namespace

std::string QuoteExecArgument(const std::string& argument) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // Doubling keeps field code expansion off the text: 50% is written as 50%% and expands
        // back to 50%.
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::string EscapeDesktopValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case ' ':
            // Only a leading or trailing space needs \s, because the reader trims values; inner
            // spaces stay plain.
            out += i == 0 || i + 1 == value.size() ? "\\s" : " ";
            break;
        default: out += c; break;
        }
    }
    return out;
}

int CreateShortcut(const std::string& TargetPath, const std::string& Arguments,
                   const std::string& WorkingDirectory, const std::string& Description,
                   const std::string& IconPath, const std::string& LinkPath) {
    if (LinkPath.empty() || LinkPath.back() == '/') return EINVAL;
    const std::string text =
        LauncherText(TargetPath, Arguments, WorkingDirectory, Description, IconPath, LinkPath);
    const std::string folder = fl::FolderOf(LinkPath);

    std::string temp;
    int fd = -1;
    // A hidden name, so the desktop does not show the launcher before it is whole.
    if (int e = fl::CreateTemp(folder, ".vcshortcut-", temp, fd)) return e;
    int e = fl::WriteAll(fd, text.data(), text.size());
    // The mode is set on the descriptor before the move, so the launcher never appears under its
    // name without its final permissions.
    if (e == 0 && ::fchmod(fd, kLauncherMode) != 0) e = errno;
    if (e == 0) e = fl::Fsync(fd);
    // The descriptor is closed whatever happened, but a close error is reported only when every
    // earlier step succeeded, so the first failure is returned.
    const int closeErr = fl::Close(fd, true);
    if (e == 0) e = closeErr;
    if (e == 0) e = fl::ReplaceFile(temp, LinkPath);
    if (e != 0) {
        fl::DeleteFile(temp);
        return e;
    }
    // The launcher is whole under its name; a failing folder flush changes nothing for it.
    fl::FsyncFolder(folder);
    return 0;
}

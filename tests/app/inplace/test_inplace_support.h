#pragma once
// Shared by the default-application and open-in-place tests: a private set of XDG folders
// and the stand-in application registered in them as the default for a MIME type.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/TestDir.h"

namespace vctest {

inline std::string StandInAppPath() { return std::string(VC_BUILD_DIR) + "/tests/standin_app"; }

// Points XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME, XDG_DATA_DIRS, XDG_RUNTIME_DIR and
// XDG_CURRENT_DESKTOP into a private folder for the lifetime of the object.
class XdgSandbox {
public:
    XdgSandbox() {
        set("XDG_CONFIG_HOME", configHome());
        set("XDG_CONFIG_DIRS", configDir());
        set("XDG_DATA_HOME", dataHome());
        set("XDG_DATA_DIRS", dataDir());
        set("XDG_CURRENT_DESKTOP", "");
        set("XDG_RUNTIME_DIR", runtimeDir());
        QDir().mkpath(QString::fromStdString(runtimeDir()));
        // A runtime folder is the user's own and closed to others.
        QFile::setPermissions(QString::fromStdString(runtimeDir()),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const std::string& d : {configHome(), configDir(), dataHome() + "/applications",
                                     dataDir() + "/applications"})
            QDir().mkpath(QString::fromStdString(d));
        // The shared MIME database is the system's; its applications are left out.
        for (const char* mime : {"/usr/share/mime", "/usr/local/share/mime"}) {
            if (QFileInfo(mime).isDir()) {
                QFile::link(mime, QString::fromStdString(dataDir() + "/mime"));
                break;
            }
        }
    }
    ~XdgSandbox() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
    XdgSandbox(const XdgSandbox&) = delete;
    XdgSandbox& operator=(const XdgSandbox&) = delete;

    std::string root() const { return dir_.path(); }
    std::string configHome() const { return dir_.file("config"); }
    std::string configDir() const { return dir_.file("etc-xdg"); }
    std::string dataHome() const { return dir_.file("data"); }
    std::string dataDir() const { return dir_.file("usr-share"); }
    std::string runtimeDir() const { return dir_.file("runtime"); }

    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }

private:
    TestDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One argument of an Exec line, quoted by the Desktop Entry rules and escaped for the key
// file value.
inline std::string ExecQuote(const std::string& arg) {
    std::string q = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
        q += c;
    }
    q += '"';
    std::string v;
    for (char c : q) {
        if (c == '\\') v += '\\';
        v += c;
    }
    return v;
}

// Writes <data home>/applications/<id> for the stand-in application with these actions and
// makes it the default for mimeType in <config home>/mimeapps.list.
inline void RegisterStandIn(const XdgSandbox& xdg, const std::string& mimeType,
                            const std::vector<std::string>& actions,
                            const std::string& id = "vc-standin.desktop") {
    std::string exec = ExecQuote(StandInAppPath());
    for (const std::string& a : actions) exec += " " + ExecQuote(a);
    exec += " %f";
    writeFile(xdg.dataHome() + "/applications/" + id,
              "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" + exec +
                  "\nMimeType=" + mimeType + ";\n");
    writeFile(xdg.configHome() + "/mimeapps.list",
              "[Default Applications]\n" + mimeType + "=" + id + "\n");
}

// The fields a --record action wrote: working folder, session mark, then the arguments.
inline std::vector<std::string> ReadRecord(const std::string& path) {
    std::vector<std::string> out;
    if (!exists(path)) return out;
    const std::string s = readFile(path);
    std::string cur;
    for (char c : s) {
        if (c == '\0') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

}  // namespace vctest

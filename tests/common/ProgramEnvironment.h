#pragma once
// The environment for the program started by a test: HOME and every XDG folder inside the
// test's home folder, the offscreen platform and no session bus, so that the program touches
// nothing of the user's.
#include <QProcessEnvironment>
#include <QString>
#include <string>

namespace vctest {

inline QProcessEnvironment ProgramEnvironment(const std::string& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString h = QString::fromStdString(home);
    env.insert("HOME", h);
    env.insert("XDG_CONFIG_HOME", h + "/.config");
    env.insert("XDG_CACHE_HOME", h + "/.cache");
    env.insert("XDG_DATA_HOME", h + "/.local/share");
    env.insert("XDG_STATE_HOME", h + "/.local/state");
    env.insert("XDG_RUNTIME_DIR", h + "/runtime");
    env.insert("TMPDIR", h + "/tmp");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

}  // namespace vctest

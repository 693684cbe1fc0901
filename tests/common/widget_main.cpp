// Test main for widget tests: a QApplication on the offscreen platform, with HOME and
// every XDG folder pointed into a private temporary folder, so no test touches real files.
#include <QApplication>
#include <QByteArray>
#include <QDir>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/common/TestDir.h"

int main(int argc, char** argv) {
    static vctest::TestDir home;
    const std::string h = home.path();
    const std::pair<const char*, std::string> env[] = {
        {"HOME", h},
        {"XDG_CONFIG_HOME", h + "/.config"},
        {"XDG_DATA_HOME", h + "/.local/share"},
        {"XDG_CACHE_HOME", h + "/.cache"},
        {"XDG_STATE_HOME", h + "/.local/state"},
        {"XDG_RUNTIME_DIR", h + "/runtime"},
        {"TMPDIR", h + "/tmp"},
    };
    for (const auto& [k, v] : env) {
        QDir().mkpath(QString::fromStdString(v));
        setenv(k, v.c_str(), 1);
    }
    chmod((h + "/runtime").c_str(), 0700);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_CONFIG_DIRS");
    QDir().mkpath(QString::fromStdString(h + "/Documents"));
    QDir().mkpath(QString::fromStdString(h + "/Desktop"));

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

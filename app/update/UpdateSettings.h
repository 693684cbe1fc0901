#pragma once
// Where the update check finds its service: the settings file veltrocase-update.conf, with
// key=value lines ("#" starts a comment line). The user's config folders are read first
// ($XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS), then the file installed beside the program; for
// each key the first file that names it wins. The installed file holds the sign key and an
// empty host: without a host no request is made.
#include <QStringList>
#include <string>

struct UpdateSettings {
    std::string UpdateServiceHost;  // host name, optionally with ":port"
    std::string UpdateSignKey;      // the shared key the service expects; never shown or logged
    UpdateSettings() = default;
    UpdateSettings(const UpdateSettings&) = default;
    UpdateSettings& operator=(const UpdateSettings&) = default;
    ~UpdateSettings();  // zeroes the key
};

// File name of the settings file.
extern const char* const UpdateSettingsFileName;

// The files read, in order of precedence.
QStringList UpdateSettingsFiles();

// The settings from those files.
UpdateSettings ReadUpdateSettings();
// The settings from the given files (first file naming a key wins); missing files are skipped.
UpdateSettings ReadUpdateSettings(const QStringList& files);

/*
 * Reads the update host and sign key from a list of settings files, walking them in order and
 * stopping once both keys are set. Each file is parsed as key=value lines, of which only the two
 * keys are used. The raw file bytes are zeroed after parsing and the key string when the settings
 * are destroyed.
 */
#include "app/update/UpdateSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <openssl/crypto.h>

#include <string_view>

const char* const UpdateSettingsFileName = "veltrocase-update.conf";

UpdateSettings::~UpdateSettings() {
    // Copying is defaulted, so each copy zeroes its own key when it is destroyed.
    if (!UpdateSignKey.empty()) OPENSSL_cleanse(UpdateSignKey.data(), UpdateSignKey.size());
}

QStringList UpdateSettingsFiles() {
    QStringList files;
    const QString name = QString::fromLatin1(UpdateSettingsFileName);
    // Config folders come first in the order Qt lists them, then the file beside the program,
    // which is the precedence ReadUpdateSettings applies.
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        files.append(QDir(dir).filePath(name));
    files.append(QDir(QCoreApplication::applicationDirPath()).filePath(name));
    return files;
}

namespace {

// CR counts as blank, so files with CRLF line ends parse the same.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Reads key=value lines; a key already set stays. The bytes are zeroed after use.
void ReadFile(const QString& path, bool& hostSet, bool& keySet, UpdateSettings& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    // At most 64 KiB is read; beyond that the file is ignored, and a line cut at that bound is
    // parsed as it stands.
    QByteArray bytes = file.read(64 * 1024);
    std::string_view rest(bytes.constData(), size_t(bytes.size()));
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = Trimmed(line.substr(0, eq));
        const std::string_view value = Trimmed(line.substr(eq + 1));
        // A key with an empty value still counts as set, so "UpdateServiceHost=" in an earlier
        // file keeps a later file's host from being used.
        if (key == "UpdateServiceHost" && !hostSet) {
            out.UpdateServiceHost.assign(value);
            hostSet = true;
        } else if (key == "UpdateSignKey" && !keySet) {
            out.UpdateSignKey.assign(value);
            keySet = true;
        }
    }
    // Runs after the loop, since every view parsed above points into these bytes.
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

}  // namespace

UpdateSettings ReadUpdateSettings(const QStringList& files) {
    UpdateSettings out;
    bool hostSet = false, keySet = false;
    for (const QString& f : files) {
        if (hostSet && keySet) break;
        ReadFile(f, hostSet, keySet, out);
    }
    return out;
}

UpdateSettings ReadUpdateSettings() { return ReadUpdateSettings(UpdateSettingsFiles()); }

#pragma once
// The update check of the explorer's start: the update service names its newest version in
// reply to a POST carrying the shared sign key; when that version is newer than ours, the
// installer and its detached signature are downloaded into the private work folder and the
// installer is offered only when the signature verifies against the publisher's key.
#include <QList>
#include <QSslCertificate>
#include <QByteArray>
#include <string>

// The version text of the last update-list reply, trimmed; empty until a reply arrives.
extern std::string ServerVersion;

// Paths of the update service below the host.
extern const char* const UpdateListPath;       // "/qmxexplorer/UpdateListQmxExplorer.php"
extern const char* const UpdateInstallerPath;  // "/qmxexplorer/Veltrocase_Setup.exe"
// Name of the downloaded installer in the work folder.
extern const char* const InstallerFileName;
// A request ends with an error when no byte moved for this long.
constexpr int UpdateTransferTimeoutMs = 30000;

// 1 when the version text Own is older than Other, else 0. Each text reads as
// a * 10^9 + b * 10^6 + c * 10^3 + d of its "."-separated parts; a part that is not a
// signed decimal 64-bit number counts 0, a fifth part and later ones count nothing, and a
// part of 1000 or more carries into the next higher one.
int IsOlderVersion(const std::string& Own, const std::string& Other);

// The reply without its leading and trailing blanks and control characters.
std::string TrimReply(const QByteArray& reply);

// Asks the service for its newest version (ServerVersion := the trimmed reply); when it is
// newer than AppVersion, downloads the installer and its signature into the work folder and
// returns the installer's path when the signature verifies (a bad one deletes the file).
// Returns empty when no host is set (no request is made), when the version is not newer, and
// when the signature does not verify. Throws std::runtime_error with the message of a failed
// request (connection, name lookup, TLS or certificate, HTTP status, time limit) or of a
// download file that cannot be written; a partial download is removed first. Events are
// processed while a request runs.
std::string CheckForUpdate();

// True when path names a regular file (no link followed).
bool IsRegularUpdateFile(const std::string& path);

// Cuts the check short: the request running now, and every request started until
// ClearUpdateInterrupt, ends as interrupted.
void InterruptUpdateCheck();
void ClearUpdateInterrupt();

// The publisher's public key (PEM) fixed at build.
std::string PublisherPublicKey();

// --- for tests ---
// Certificates trusted besides the system's roots (a test CA); empty restores.
void SetUpdateExtraCaCertificates(const QList<QSslCertificate>& certificates);
// Another publisher key (PEM); empty restores the built-in one.
void SetPublisherKeyForTesting(const std::string& pem);
// Another transfer time limit; 0 restores UpdateTransferTimeoutMs.
void SetUpdateTimeoutForTesting(int ms);

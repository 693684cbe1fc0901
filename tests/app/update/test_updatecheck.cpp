// The update check against an HTTPS server run by the test on 127.0.0.1 with a test CA: the
// version request carries the one form field "sign" with the configured key; only a newer
// version downloads the installer and its signature into the private work folder; only a
// verified installer is offered; TLS below 1.2, a certificate for another host or from an
// unknown CA, HTTP errors, a broken download and a silent server end the check with an
// error; without a configured host no connection is made. Against a server that pushes
// (endless bodies and headers, lengths over the limits, drip feeding) every request ends with
// a clear failure, in bounded memory and at its deadline. Then the steps of showing the main
// window: the wait box's Cancel, the question, its answers and the elevated start of the very
// bytes that were checked.
#include "app/batch/ErrorReporter.h"
#include "app/config/AppGlobals.h"
#include "app/config/LangTable.h"
#include "app/window/Unit1.h"
#include "app/update/UpdateCheck.h"
#include "app/update/UpdateReply.h"
#include "app/update/UpdateTransfer.h"
#include "app/update/UpdateSettings.h"
#include "app/window/Wait.h"
#include "engine/Hooks.h"
#include "platform/desktop/Elevation.h"

#include <QApplication>
#include <QWindow>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/app/update/UpdateTestSupport.h"
#include "tests/common/ProgramEnvironment.h"
#include "tests/common/TestDir.h"

namespace {

// kKey is the sign key written into every test config. It is expected as the content of the
// request's "sign" field, and as the key named by the shipped settings file.
const std::string kKey = "Gq4RnT8wKs2VdXp6MjLc";
// Qt marks QSsl::TlsV1_1 as deprecated, so the warning is switched off only around this one
// constant, which the TLS 1.1-only server case uses.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
const QSsl::SslProtocol kTls11Only = QSsl::TlsV1_1;
QT_WARNING_POP

std::string UserConfigFile() {
    // The user's settings file lives in the generic config location. The settings test expects
    // this path first in UpdateSettingsFiles, so it overrides the file beside the program.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QString::fromLatin1(UpdateSettingsFileName))
        .toStdString();
}

// The leading "# test service" line is a comment the settings reader must skip; host and key each
// get their own line.
void WriteConfig(const std::string& host, const std::string& key = kKey) {
    vctest::writeFile(UserConfigFile(), "# test service\nUpdateServiceHost=" + host +
                                            "\nUpdateSignKey=" + key + "\n");
}

// The parts of a multipart/form-data body: each part's header block and content.
std::vector<std::pair<QByteArray, QByteArray>> FormParts(const vctest::Request& r) {
    // Example: with content-type "multipart/form-data; boundary=XYZ", the body
    // "--XYZ\r\nH\r\n\r\nV\r\n--XYZ--" yields one pair (H, V). The first pass takes the text
    // between the first delimiter's CR LF and "\r\n--XYZ"; the second pass finds "--" right after
    // the delimiter and stops.
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    const QByteArray type = r.headers.value("content-type");
    const qsizetype b = type.indexOf("boundary=");
    // Anything that is not multipart, or has no boundary, yields no parts, which makes the
    // caller's one-part assertion fail.
    if (!type.startsWith("multipart/form-data") || b < 0) return parts;
    QByteArray boundary = type.mid(b + 9);
    // A quoted boundary loses its first and last characters, the two quotes.
    if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    const QByteArray& body = r.body;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        const qsizetype start = pos + delimiter.size();
        if (body.mid(start, 2) == "--") break;  // closing delimiter
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0) break;
        // The part starts two bytes after the delimiter, skipping its CR LF, and ends before the
        // CR LF that precedes the next delimiter.
        const QByteArray part = body.mid(start + 2, next - start - 2);  // after CR LF
        const qsizetype split = part.indexOf("\r\n\r\n");
        // A part without a blank line is taken as headers only, with empty content.
        parts.emplace_back(part.left(split), split < 0 ? QByteArray() : part.mid(split + 4));
        // Skipping the CR LF leaves pos on the next delimiter itself, so the loop can test it for
        // the closing "--".
        pos = next + 2;
    }
    return parts;
}

// The fixture sets the process-wide update state before each test and resets it afterwards: work
// folder, own version, trusted CA, publisher key, deadline, installer limit and launcher. Left
// unreset, any of these would carry over into the next test.
class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The work folder's name holds a blank. The elevated-start test relies on this when it
        // checks the recorded folder.
        WorkFolder = work_.path() + "/work folder";
        ASSERT_EQ(mkdir(WorkFolder.c_str(), 0700), 0);
        AppVersion = "1.2.3.4";
        ServerVersion.clear();
        CommandLineFile.clear();
        SetUpdateExtraCaCertificates({pki_.Ca()});
        SetPublisherKeyForTesting(publisher_.PublicPem());
        // Set to 0 here and in TearDown, so a short deadline chosen by one test does not carry
        // into the next.
        SetUpdateTimeoutForTesting(0);
    }
    void TearDown() override {
        unlink(UserConfigFile().c_str());
        SetUpdateExtraCaCertificates({});
        SetPublisherKeyForTesting({});
        SetUpdateTimeoutForTesting(0);
        SetUpdateInstallerLimitForTesting(0);
        SetElevationLauncherForTesting({});
        unsetenv("VC_PKEXEC_EXIT");
        unsetenv("VC_STANDIN_RECORD");
        WorkFolder.clear();
        CommandLineFile.clear();
        // Wait1 is a guarded pointer. It is null once the wait box has been destroyed, so only a
        // box a test left behind is deleted here.
        if (Wait1) delete Wait1.data();
    }

    // Each server gets a fresh certificate issued by the test CA for san. The config then points
    // the check at exactly this server's port.
    std::unique_ptr<vctest::HttpsServer> Serve(const std::string& san = "IP:127.0.0.1",
                                               QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater) {
        auto server = std::make_unique<vctest::HttpsServer>(pki_.ServerCertificate(san),
                                                            pki_.ServerKey(), protocol);
        WriteConfig(server->Host());
        return server;
    }
    // The service names version and offers installer with signature.
    static void Offer(vctest::HttpsServer& s, const QByteArray& version,
                      const std::string& installer, const std::string& signature) {
        // The check uses three paths: the version text at UpdateListPath, the installer, and the
        // installer's path with ".sig" for its signature.
        s.answers[UpdateListPath] = {200, version};
        s.answers[UpdateInstallerPath] = {200, QByteArray::fromStdString(installer)};
        s.answers[QByteArray(UpdateInstallerPath) + ".sig"] = {200, QByteArray::fromStdString(signature)};
    }
    // AddSlash makes the path come out with one slash whether or not WorkFolder ends in one.
    std::string Downloaded() const { return AddSlash(WorkFolder) + InstallerFileName; }
    static std::string AddSlash(const std::string& s) { return s.back() == '/' ? s : s + "/"; }
    // A server that pushes, answering the version request with version, the installer with
    // installer_ and the signature with its publisher's signature unless told otherwise.
    std::unique_ptr<vctest::PushServer> Push(const QByteArray& version = "9.0.0.0") {
        // The push server starts with well-behaved replies on all three paths. A test replaces one
        // of them with On before the check runs, so only that step misbehaves.
        auto server = std::make_unique<vctest::PushServer>(pki_.ServerCertificate("IP:127.0.0.1"),
                                                           pki_.serverKey.PrivatePem());
        server->On(UpdateListPath, vctest::PushServer::Reply(version.toStdString()));
        server->On(UpdateInstallerPath, vctest::PushServer::Reply(installer_));
        server->On(std::string(UpdateInstallerPath) + ".sig",
                   vctest::PushServer::Reply(publisher_.Sign(installer_)));
        WriteConfig(server->Host());
        return server;
    }
    // The check ends with an error whose text holds message.
    static void ExpectCheckFails(const char* message) {
        try {
            CheckForUpdate();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    // Lists each received request as "METHOD path" in arrival order, so tests can compare the
    // whole sequence at once.
    static QList<QByteArray> Paths(const vctest::HttpsServer& s) {
        QList<QByteArray> out;
        for (const auto& r : s.requests) out << r.method + " " + r.path;
        return out;
    }

    vctest::TestDir work_;
    vctest::TestPki pki_;
    vctest::KeyPair publisher_{"ED25519"};
    // The installer is 14 bytes with a NUL, 0x7f and 0x80, then 200000 'i': 200014 bytes in all.
    // Binary bytes and a size above 64 KiB must come through unchanged.
    const std::string installer_ = std::string("#installer\0\x7f\x80", 14) + std::string(200000, 'i');
};

}  // namespace

TEST(UpdateVersion, ComparesByNumberWithThousandCarry) {
    struct Case {
        const char* own;
        const char* other;
        int older;
    };
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.10", 1},    // by number, not by text
        {"1.2.3.10", "1.2.3.4", 0},
        {"1.2.3.4", "1.2.3.4", 0},
        {"1.2.9.999", "1.3", 1},       // 1.3 is 1.3.0.0
        {"1.3", "1.3.0.0", 0},
        {"1.2.3.4", "1.2.3.4.9", 0},   // a fifth part counts nothing
        {"1.2.3.4.9", "1.2.3.4", 0},
        {"1.2.3.1000", "1.2.4.0", 0},  // carry of 1000 into the next part
        {"1.2.4.0", "1.2.3.1000", 0},
        {"1.2.3.999", "1.2.3.1000", 1},
        {"", "0.0.0.1", 1},            // no version of our own counts 0
        {"", "", 0},
        {"1.0.0.0", "abc", 0},         // not a version: its parts count 0
        {"0.0.0.0", "x.1", 1},
        {"1.2.3.4", " 1.2.3.5", 0},    // a blank makes the part no number
        {"1.0.0.0", "1.0.0.+1", 1},    // a signed number
        {"1.0.0.0", "1.-1.0.0", 0},
        {"0.999.0.0", "1.-1.0.0", 0},  // 10^9 - 10^6 on both sides
        {"0.0.0.0", "0.0.0.99999999999999999999", 0},  // beyond 64 bits: 0
        {"1.2.3.4", "2", 1},
    };
    // IsOlderVersion returns 1 only when own is strictly older than other.
    for (const Case& c : cases)
        EXPECT_EQ(IsOlderVersion(c.own, c.other), c.older) << c.own << " vs " << c.other;
}

// The explicit length 13 keeps the NUL in the third case. TrimReply must strip it as well as tab,
// 0x01, 0x1f and line ends from both ends, while inner blanks stay.
TEST(UpdateVersion, ReplyLosesLeadingAndTrailingBlanksAndControls) {
    const std::pair<QByteArray, std::string> cases[] = {
        {" 1.2.3.4", "1.2.3.4"},
        {"1.2.3.4\r\n", "1.2.3.4"},
        {QByteArray("\t\0\x01 1.2.3.4 \x1f\n", 13), "1.2.3.4"},
        {"1.2 .3", "1.2 .3"},  // inside stays
        {" \r\n\t", ""},
        {"", ""},
    };
    for (const auto& [reply, trimmed] : cases) EXPECT_EQ(TrimReply(reply), trimmed) << reply.toHex().constData();
}

// Each key is taken from the first file that names it, and a missing file is skipped. The host
// comes from user.conf, trimmed around the "=" and of its CR. The key comes from installed.conf,
// because user.conf names none. The noise line is ignored.
TEST(UpdateSettingsFile, FirstFileNamingAKeyWinsAndTheShippedFileHasNoHost) {
    vctest::TestDir dir;
    vctest::writeFile(dir.file("user.conf"), "# mine\n  UpdateServiceHost = updates.example:8443 \r\n");
    vctest::writeFile(dir.file("installed.conf"),
                      "UpdateServiceHost=other.example\nUpdateSignKey=Abc123\nnoise line\n");
    const UpdateSettings s = ReadUpdateSettings(QStringList{QString::fromStdString(dir.file("missing.conf")),
                                                           QString::fromStdString(dir.file("user.conf")),
                                                           QString::fromStdString(dir.file("installed.conf"))});
    EXPECT_EQ(s.UpdateServiceHost, "updates.example:8443");
    EXPECT_EQ(s.UpdateSignKey, "Abc123");

    // The shipped settings file names no host, so a fresh install connects nowhere until a host is
    // configured; it still carries the sign key.
    const UpdateSettings shipped =
        ReadUpdateSettings(QStringList{QStringLiteral(VC_SOURCE_DIR "/resources/veltrocase-update.conf")});
    EXPECT_EQ(shipped.UpdateServiceHost, "");
    EXPECT_EQ(shipped.UpdateSignKey, kKey);

    // The user's config folder comes before the file beside the program.
    const QStringList files = UpdateSettingsFiles();
    // At least two files, the user's first and the one beside the program last.
    ASSERT_GE(files.size(), 2);
    EXPECT_EQ(files.first().toStdString(), UserConfigFile());
    EXPECT_EQ(files.last(), QCoreApplication::applicationDirPath() + "/veltrocase-update.conf");
}

TEST_F(UpdateCheckTest, VersionRequestCarriesOneSignFieldAndEqualOrOlderDownloadsNothing) {
    auto server = Serve();
    for (const QByteArray& reply : {QByteArray(" 1.2.3.4\r\n"), QByteArray("1.2.3.3"), QByteArray("1.2.2.1000"),
                                   QByteArray("not a version"), QByteArray("")}) {
        SCOPED_TRACE(reply.constData());
        // Cleared each round so the size check counts only this round's request.
        server->requests.clear();
        Offer(*server, reply, installer_, publisher_.Sign(installer_));
        EXPECT_EQ(CheckForUpdate(), "");
        EXPECT_EQ(ServerVersion, TrimReply(reply));
        ASSERT_EQ(server->requests.size(), 1u);
        const vctest::Request& r = server->requests[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, UpdateListPath);
        EXPECT_EQ(r.headers.value("accept"),
                  "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        EXPECT_EQ(r.headers.value("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
        // Exactly one form part, named "sign", with no filename, so it is a plain field rather
        // than a file upload, and its content is the configured key.
        const auto parts = FormParts(r);
        ASSERT_EQ(parts.size(), 1u) << r.body.constData();
        EXPECT_TRUE(parts[0].first.contains("Content-Disposition: form-data; name=\"sign\""))
            << parts[0].first.constData();
        EXPECT_FALSE(parts[0].first.contains("filename"));
        EXPECT_EQ(parts[0].second, QByteArray::fromStdString(kKey));
        EXPECT_EQ(vctest::listing(WorkFolder), "");
    }
}

TEST_F(UpdateCheckTest, NewerVersionDownloadsInstallerAndSignatureAndOffersOnlyAVerifiedOne) {
    auto server = Serve();
    vctest::KeyPair stranger{"ED25519"};
    struct Case {
        const char* name;
        std::string signature;
        bool offered;
    };
    const Case cases[] = {
        {"publisher's signature", publisher_.Sign(installer_), true},
        {"signature of another key", stranger.Sign(installer_), false},
        {"signature of other bytes", publisher_.Sign(installer_ + "x"), false},
        {"signature with a trailing byte", publisher_.Sign(installer_) + '\0', false},
        {"empty signature", "", false},
        {"garbage", "not a signature", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->requests.clear();
        Offer(*server, "1.2.3.10\n", installer_, c.signature);
        // One that does not verify ends the check with its own message.
        std::string path, error;
        try {
            path = CheckForUpdate();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // The thrown text must be the language table's message for an installer that does not
        // verify, and no text at all when it is offered.
        EXPECT_EQ(error, c.offered ? std::string() : LangTextUtf8(139));
        EXPECT_EQ(ServerVersion, "1.2.3.10");
        // The order is fixed: version POST, installer GET, then signature GET. The signature is
        // fetched after the installer, even when it turns out bad.
        EXPECT_EQ(Paths(*server), (QList<QByteArray>{QByteArray("POST ") + UpdateListPath,
                                                      QByteArray("GET ") + UpdateInstallerPath,
                                                      QByteArray("GET ") + UpdateInstallerPath + ".sig"}));
        ASSERT_EQ(server->requests.size(), 3u);
        // The GET carries no content-type, since it has no form body.
        EXPECT_FALSE(server->requests[1].headers.contains("content-type"));
        EXPECT_EQ(server->requests[1].headers.value("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
        if (c.offered) {
            EXPECT_EQ(path, Downloaded());
            EXPECT_EQ(vctest::readFile(path), installer_);
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            // The download is readable and writable by the owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_EQ(path, "");
            EXPECT_EQ(vctest::listing(WorkFolder), "");
        }
    }
}

// A symbolic link is planted at the download's name, pointing at a victim file. The check must
// replace the link with a regular file holding the installer and leave the victim's text
// untouched.
TEST_F(UpdateCheckTest, DownloadReplacesAnOldFileAndNeverWritesThroughALink) {
    auto server = Serve();
    Offer(*server, "2.0.0.0", installer_, publisher_.Sign(installer_));
    const std::string victim = work_.file("victim.txt");
    vctest::writeFile(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), Downloaded().c_str()), 0);
    EXPECT_EQ(CheckForUpdate(), Downloaded());
    EXPECT_EQ(vctest::readFile(victim), "keep me");
    struct stat st {};
    ASSERT_EQ(lstat(Downloaded().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(vctest::readFile(Downloaded()), installer_);

    // An old download of that name is replaced.
    vctest::writeFile(Downloaded(), "old installer, much longer than nothing");
    // The old file is longer than nothing but shorter than the installer. Reading back exactly
    // installer_ shows it was replaced whole, with no old bytes left over.
    EXPECT_EQ(CheckForUpdate(), Downloaded());
    EXPECT_EQ(vctest::readFile(Downloaded()), installer_);
}

// Each case restores a good offer, then spoils one path. The "cut off" answer announces 5000 bytes
// but sends 10 and closes, so any error text is accepted (empty message). In the markup case, '<',
// '>' and '&' are dropped from the status line: "<b>Bad</b> & worse" becomes "bBad/b  worse", with
// two blanks where the '&' stood.
TEST_F(UpdateCheckTest, FailedRequestsEndWithTheirErrorAndLeaveNoPartialFile) {
    auto server = Serve();
    struct Case {
        const char* name;
        QByteArray path;
        vctest::Answer answer;
        const char* message;  // part of the error text
    };
    const Case cases[] = {
        {"list: HTTP error", UpdateListPath, {500, "broken"}, "500"},
        {"list: not found", UpdateListPath, {404, ""}, "404"},
        {"list: redirect is not followed", UpdateListPath, {302, ""}, "302"},
        {"list: markup in the status line", UpdateListPath, {500, "", false, false, "<b>Bad</b> & worse"},
         "HTTP/1.1 500 bBad/b  worse"},
        {"installer: HTTP error", UpdateInstallerPath, {403, "no"}, "403"},
        {"installer: cut off", UpdateInstallerPath, {200, QByteArray(5000, 'i'), true}, ""},
        {"signature: missing", QByteArray(UpdateInstallerPath) + ".sig", {404, ""}, "404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Offer(*server, "9.0.0.0", installer_, publisher_.Sign(installer_));
        server->answers[c.path] = c.answer;
        ExpectCheckFails(c.message);
        EXPECT_EQ(vctest::listing(WorkFolder), "");
    }
}

// A folder already sits at the download name, and its contents must survive the failed check.
TEST_F(UpdateCheckTest, DownloadFileThatCannotBeMadeEndsTheCheckWithItsError) {
    auto server = Serve();
    Offer(*server, "9.0.0.0", installer_, publisher_.Sign(installer_));
    // A folder in the installer's place cannot be replaced.
    ASSERT_EQ(mkdir(Downloaded().c_str(), 0700), 0);
    vctest::writeFile(Downloaded() + "/inside", "kept");
    EXPECT_THROW(CheckForUpdate(), std::runtime_error);
    EXPECT_EQ(vctest::readFile(Downloaded() + "/inside"), "kept");
    // A work folder that is gone.
    WorkFolder = work_.file("gone");
    // A missing work folder must not be created by the check.
    EXPECT_THROW(CheckForUpdate(), std::runtime_error);
    EXPECT_FALSE(vctest::exists(WorkFolder));
    // The server's requests are never cleared here, so a count of 0 covers both failures: neither
    // made an installer request, because the download file is made before the installer is
    // fetched.
    EXPECT_EQ(Paths(*server).count(QByteArray("GET ") + UpdateInstallerPath), 0);
}

// Each case gets its own server. Certificate, CA trust and protocol failures must stop the check
// during the TLS handshake, so no HTTP request reaches the server. The silent server does get a
// request, and ends at the 300 ms deadline instead.
TEST_F(UpdateCheckTest, WeakTlsOtherHostUnknownCaAndSilentServerAreRefused) {
    struct Case {
        const char* name;
        std::string san;
        QSsl::SslProtocol protocol;
        bool trustCa;
        bool silent;
    };
    const Case cases[] = {
        {"certificate for another host", "DNS:other.example", QSsl::TlsV1_2OrLater, true, false},
        {"certificate from an unknown CA", "IP:127.0.0.1", QSsl::TlsV1_2OrLater, false, false},
        {"server speaks TLS 1.1 only", "IP:127.0.0.1", kTls11Only, true, false},
        {"server never answers", "IP:127.0.0.1", QSsl::TlsV1_2OrLater, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Serve(c.san, c.protocol);
        Offer(*server, "9.0.0.0", installer_, publisher_.Sign(installer_));
        server->answers[UpdateListPath].silent = c.silent;
        // The trust list is replaced for each case; an empty list leaves the test CA unknown.
        SetUpdateExtraCaCertificates(c.trustCa ? QList<QSslCertificate>{pki_.Ca()} : QList<QSslCertificate>{});
        SetUpdateTimeoutForTesting(c.silent ? 300 : 0);
        EXPECT_THROW(CheckForUpdate(), std::runtime_error);
        EXPECT_EQ(ServerVersion, "");
        if (!c.silent) {
            EXPECT_TRUE(server->requests.empty());
        }
        EXPECT_EQ(vctest::listing(WorkFolder), "");
    }
}

// An empty host value and a missing host line both make the check return "" at once. qWait gives
// the server's event loop time to accept any connection before the counter is read.
TEST_F(UpdateCheckTest, WithoutAHostNoConnectionIsMade) {
    auto server = Serve();
    Offer(*server, "9.0.0.0", installer_, publisher_.Sign(installer_));
    for (const std::string& config : {std::string("UpdateServiceHost=\nUpdateSignKey=") + kKey,
                                     std::string("UpdateSignKey=") + kKey}) {
        vctest::writeFile(UserConfigFile(), config + "\n");
        EXPECT_EQ(CheckForUpdate(), "");
        QTest::qWait(50);
        EXPECT_EQ(server->connections, 0);
        EXPECT_EQ(ServerVersion, "");
    }
    // A host setting that would change the address's path is refused before any request.
    WriteConfig(server->Host() + "/evil?x=");
    // The path and query characters appended to the host must be refused before any connection is
    // opened.
    EXPECT_THROW(CheckForUpdate(), std::runtime_error);
    QTest::qWait(50);
    EXPECT_EQ(server->connections, 0);
}

// Every script here keeps pushing until the client leaves. Each reply must end with its own
// message while the process's peak resident memory stays bounded. The Drip cases announce a length
// over the limit but send only one byte per 200 ms, so the refusal has to come from the announced
// length alone.
TEST_F(UpdateCheckTest, EndlessOrOversizedRepliesEndWithAClearFailureInBoundedMemory) {
    // Large enough that a reply held in memory on its way would show.
    SetUpdateInstallerLimitForTesting(qint64(160) * 1024 * 1024);
    using S = vctest::PushServer;
    // "7fffffff" announces a chunk of about 2 GiB, and the chunk size line made of "1" followed by
    // endless "0" never ends. "10000" is hex for the 0x10000 bytes each installer chunk carries.
    const std::string chunked = S::Head("Transfer-Encoding: chunked\r\n");
    struct Case {
        const char* name;
        std::string path;
        S::Script script;
        const char* message;  // part of the error text
    };
    const Case cases[] = {
        {"version: endless body", UpdateListPath, S::Endless(S::Head(), "9"), "reply is too long"},
        {"version: endless header line", UpdateListPath, S::Endless("HTTP/1.1 200 OK\r\nX-Filler: ", "a"),
         "header is too long"},
        {"version: endless status line", UpdateListPath, S::Endless("HTTP/1.1 200 ", "a"), "header is too long"},
        {"version: endless header lines", UpdateListPath, S::Endless("HTTP/1.1 200 OK\r\n", "X-Filler: a\r\n"),
         "header is too long"},
        {"version: endless interim answers", UpdateListPath, S::Endless("", "HTTP/1.1 100 Continue\r\n\r\n"),
         "header is too long"},
        {"version: length over its limit", UpdateListPath,
         S::Drip(S::Head("Content-Length: " + std::to_string(UpdateVersionReplyLimit + 1) + "\r\n"), 200),
         "reply is too long"},
        {"version: endless chunk", UpdateListPath, S::Endless(chunked + "7fffffff\r\n", "9"), "reply is too long"},
        {"version: endless chunk size line", UpdateListPath, S::Endless(chunked + "1", "0"), "malformed"},
        {"installer: endless body", UpdateInstallerPath, S::Endless(S::Head(), "i"), "installer is too large"},
        {"installer: endless chunks", UpdateInstallerPath, S::Endless(chunked, "10000\r\n" + std::string(0x10000, 'i') + "\r\n"),
         "installer is too large"},
        {"installer: length over its limit", UpdateInstallerPath,
         S::Drip(S::Head("Content-Length: 99999999999\r\n"), 200), "installer is too large"},
        {"installer: endless header line", UpdateInstallerPath, S::Endless("HTTP/1.1 200 OK\r\nX-Filler: ", "a"),
         "header is too long"},
        {"signature: endless body", std::string(UpdateInstallerPath) + ".sig", S::Endless(S::Head(), "s"),
         "reply is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Push();
        server->On(c.path, c.script);
        // ResetPeakMemory resets VmHWM to the current resident size, so the peak read after the
        // check covers this case alone.
        vctest::ResetPeakMemory();
        const long before = vctest::MemoryKiB("VmRSS");
        ExpectCheckFails(c.message);
        const long peak = vctest::MemoryKiB("VmHWM");
        ASSERT_GT(before, 0);
        // A few MiB in fact; a reply held in memory on its way adds about 100 MiB. Under
        // AddressSanitizer freed memory stays resident in its quarantine, so the resident size
        // says nothing there.
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(peak - before, 32 * 1024) << "KiB more at the peak than before";
#else
        (void)peak;
#endif
        // No case may leave a partial installer behind.
        EXPECT_EQ(vctest::listing(WorkFolder), "");
    }
}

// With a 500 ms deadline and one byte per 50 ms, about 20 bytes a second arrive. The version and
// signature requests fail on the deadline. The installer fails on its rate: 100000 announced bytes
// at that pace stay far below 32 KiB/s.
TEST_F(UpdateCheckTest, DripFeedingServerEndsAtTheDeadlineAndLeavesNoFile) {
    SetUpdateTimeoutForTesting(500);
    using S = vctest::PushServer;
    struct Case {
        const char* name;
        std::string path;
        int length;  // announced, within the reply's limit
        const char* message;
        int burst = 0;  // bytes sent at once before the drip
    };
    const Case cases[] = {
        {"version request", UpdateListPath, 200, "no answer from the update service in time"},
        {"installer: a byte now and then is too slow", UpdateInstallerPath, 100000, "slower than 32 KiB/s"},
        // Counted over the last window, not since the start, which the burst would hold up
        // for many windows.
        {"installer: a burst, then a byte now and then", UpdateInstallerPath, 4 << 20,
         "slower than 32 KiB/s", 2 << 20},
        {"signature", std::string(UpdateInstallerPath) + ".sig", 200,
         "no answer from the update service in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so the previous case's script is gone.
        auto server = Push();
        server->On(c.path, S::Drip(S::Head("Content-Length: " + std::to_string(c.length) + "\r\n") +
                                       std::string(size_t(c.burst), 'i'),
                                   50));
        ExpectCheckFails(c.message);
        EXPECT_EQ(vctest::listing(WorkFolder), "");
    }
}

// installer_'s 200014 bytes go out as chunks of 70000, 70000 and 60014 bytes, each size in hex
// with a ";ext=1" extension. The version reply adds an interim 100 Continue and a trailer, and the
// signature reply has no length, so it is read until the connection ends.
TEST_F(UpdateCheckTest, RepliesInChunksOrUntilTheEndOfTheConnectionAreRead) {
    using S = vctest::PushServer;
    const std::string sig = publisher_.Sign(installer_);
    std::string chunks;
    for (size_t at = 0; at < installer_.size(); at += 70000) {
        const std::string part = installer_.substr(at, 70000);
        char size[32];
        snprintf(size, sizeof size, "%zx;ext=1\r\n", part.size());
        chunks += size + part + "\r\n";
    }
    auto server = Push();
    // The body is "1.3." plus the 2-byte chunk "0\n", so "1.3.0\n"; then comes the last chunk, a
    // trailer line, and the end. Trimming gives "1.3.0".
    server->On(UpdateListPath, [](S::Connection& c) {
        c.Send("HTTP/1.1 100 Continue\r\n\r\n" + S::Head("Transfer-Encoding: chunked\r\n") +
               "4\r\n1.3.\r\n2\r\n0\n\r\n0\r\nX-Trailer: 1\r\n\r\n");
    });
    server->On(UpdateInstallerPath, [&](S::Connection& c) {
        c.Send(S::Head("Transfer-Encoding: chunked\r\n") + chunks + "0\r\n\r\n");
    });
    server->On(std::string(UpdateInstallerPath) + ".sig", [&](S::Connection& c) { c.Send(S::Head() + sig); });
    EXPECT_EQ(CheckForUpdate(), Downloaded());
    EXPECT_EQ(ServerVersion, "1.3.0");
    EXPECT_EQ(vctest::readFile(Downloaded()), installer_);
}

// --- showing the main window ---

namespace {

// Answers the update question with yes or no once it shows, keeping its caption and text.
class QuestionAnswerer {
public:
    // A 10 ms timer scans the top-level widgets for the visible box named "updateQuestion" and
    // records what it shows. Stopping the timer first means each answerer counts the question at
    // most once.
    explicit QuestionAnswerer(bool yes) : yes_(yes) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->objectName() != QLatin1String("updateQuestion"))
                    continue;
                ++shown;
                caption = box->windowTitle();
                text = box->text();
                icon = box->icon();
                format = box->textFormat();
                parent = box->parentWidget();
                QAbstractButton* b = box->button(yes_ ? QMessageBox::Yes : QMessageBox::No);
                hasBothButtons = box->button(QMessageBox::Yes) && box->button(QMessageBox::No);
                timer_.stop();
                // beforeAnswer runs while the box is still open, before the click is queued.
                if (beforeAnswer) beforeAnswer();
                // The click is queued, so it runs from the box's own event loop after this timer
                // slot has returned.
                QMetaObject::invokeMethod(b, [b] { b->click(); }, Qt::QueuedConnection);
            }
        });
        timer_.start(10);
    }
    int shown = 0;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QWidget* parent = nullptr;
    bool hasBothButtons = false;
    std::function<void()> beforeAnswer;  // runs while the question is open

private:
    bool yes_;
    QTimer timer_;
};

// A real main window becomes the global Form1, and a visible wait box is made its child. The check
// under test finds both as it would at program start.
class UpdateShowTest : public UpdateCheckTest {
protected:
    void SetUp() override {
        UpdateCheckTest::SetUp();
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        Wait1 = new TWait1(form_.get());
        Wait1->Label1->setText(LangText(85));
        Wait1->show();
    }
    void TearDown() override {
        // Destroying the form also destroys its child wait box, which nulls the guarded Wait1, so
        // the base TearDown does not delete it a second time.
        form_.reset();
        Form1 = nullptr;
        UpdateCheckTest::TearDown();
    }
    // Shows the window (its show handler runs the check) and lets posted events run.
    void ShowWindow() {
        // Each call adds another connection; all of them only set closed_, so repeated calls do no
        // harm.
        QObject::connect(form_.get(), &TForm1::Closed, [this] { closed_ = true; });
        form_->show();
        // The 100 ms lets the check started by the show handler, and the events it posts, run
        // before the caller's expectations.
        QTest::qWait(100);
    }
    std::unique_ptr<TForm1> form_;
    bool closed_ = false;
};

}  // namespace

TEST_F(UpdateShowTest, OpenInPlaceModeMakesNoRequestAndClosesTheWaitBox) {
    auto server = Serve();
    Offer(*server, "9.0.0.0", installer_, publisher_.Sign(installer_));
    // A document named on the command line must skip the check entirely: no connection is made,
    // and the wait box still goes away.
    CommandLineFile = work_.file("doc.vc");
    ShowWindow();
    EXPECT_EQ(server->connections, 0);
    EXPECT_TRUE(Wait1.isNull());
    EXPECT_FALSE(closed_);
}

TEST_F(UpdateShowTest, FailedCheckShowsItsErrorAndTheStartGoesOn) {
    auto server = Serve();
    server->answers[UpdateListPath] = {500, "broken"};
    QString waitText;
    // The label is read at the moment the request arrives, so the check must have changed the wait
    // text to the second message before sending.
    server->onRequest = [&](const vctest::Request&) {
        if (Wait1) waitText = Wait1->Label1->text();
    };
    QuestionAnswerer answer(true);
    ShowWindow();
    EXPECT_EQ(waitText, LangText(96));
    EXPECT_NE(form_->StatusBar1->PanelText(1).indexOf("500"), -1) << form_->StatusBar1->PanelText(1).toStdString();
    EXPECT_EQ(answer.shown, 0);
    EXPECT_TRUE(Wait1.isNull());
    EXPECT_FALSE(closed_);
}

TEST_F(UpdateShowTest, AnInstallerThatDoesNotVerifyIsReportedAndNotOffered) {
    vctest::KeyPair stranger{"ED25519"};
    const std::pair<const char*, std::string> cases[] = {
        {"another key", stranger.Sign(installer_)},
        {"another file", publisher_.Sign(installer_ + "x")},
        {"a trailing byte", publisher_.Sign(installer_) + 'x'},
        {"empty", ""},
    };
    // Each case uses a new server and a cleared status panel, and hides the form so that showing
    // it runs the check again. The status text is awaited for up to 250 × 20 ms = 5 s.
    for (const auto& [name, signature] : cases) {
        SCOPED_TRACE(name);
        auto server = Serve();
        Offer(*server, "9.0.0.0", installer_, signature);
        QuestionAnswerer answer(true);
        form_->StatusBar1->SetPanelText(1, QString());
        form_->hide();
        ShowWindow();
        for (int i = 0; i < 250 && form_->StatusBar1->PanelText(1).isEmpty(); ++i) QTest::qWait(20);
        EXPECT_EQ(form_->StatusBar1->PanelText(1), LangText(139));
        EXPECT_EQ(answer.shown, 0);
        // The wait box must be destroyed, not merely hidden.
        EXPECT_EQ(form_->findChild<TWait1*>(), nullptr);
        EXPECT_TRUE(form_->isVisible());
        EXPECT_FALSE(closed_);
        EXPECT_EQ(vctest::listing(WorkFolder), "");
    }
}

TEST_F(UpdateShowTest, NoKeepsTheWindowOpenAndRemovesTheInstaller) {
    auto server = Serve();
    // The reply adds markup and a CR LF after the version. The question must show only the parsed
    // numbers, as plain text, so the markup cannot take effect.
    Offer(*server, "1.2.3.10.<b>beta</b>\r\n", installer_, publisher_.Sign(installer_));
    const std::string record = work_.file("started.rec");
    SetElevationLauncherForTesting(VC_BUILD_DIR "/tests/pkexec_standin");
    setenv("VC_STANDIN_RECORD", record.c_str(), 1);
    QuestionAnswerer answer(false);
    ShowWindow();
    ASSERT_EQ(answer.shown, 1);
    EXPECT_EQ(answer.caption, LangText(64));
    // The parsed version only, never the service's own text.
    EXPECT_EQ(answer.text, LangText(65) + "\n\rV. 1.2.3.10");
    EXPECT_EQ(answer.format, Qt::PlainText);
    EXPECT_EQ(answer.icon, QMessageBox::Question);
    EXPECT_EQ(answer.parent, form_.get());
    EXPECT_TRUE(answer.hasBothButtons);
    EXPECT_TRUE(Wait1.isNull());
    EXPECT_FALSE(closed_);
    // Answering No must neither start the installer nor keep the download.
    EXPECT_FALSE(vctest::exists(record));
    EXPECT_FALSE(vctest::exists(Downloaded()));
    EXPECT_EQ(vctest::listing(WorkFolder), "");
}

TEST_F(UpdateShowTest, YesStartsTheInstallerElevatedAndClosesTheWindow) {
    // The "installer" is the stand-in application, which records how it was started.
    const std::string program = vctest::readFile(VC_BUILD_DIR "/tests/standin_app");
    ASSERT_FALSE(program.empty());
    auto server = Serve();
    Offer(*server, "1.3", program, publisher_.Sign(program));
    const std::string record = work_.file("started.rec");
    SetElevationLauncherForTesting(VC_BUILD_DIR "/tests/pkexec_standin");
    setenv("VC_STANDIN_RECORD", record.c_str(), 1);
    QuestionAnswerer answer(true);
    ShowWindow();
    // Closing is awaited for up to 100 × 20 ms = 2 s, since the elevated start finishes after the
    // click.
    for (int i = 0; i < 100 && !closed_; ++i) QTest::qWait(20);
    ASSERT_EQ(answer.shown, 1);
    EXPECT_TRUE(closed_);
    // The start counts once the program runs; it records a moment later.
    for (int i = 0; i < 250 && !vctest::exists(record); ++i) QTest::qWait(20);
    // Started with no arguments in the work folder, its path unquoted though it holds a blank.
    const std::string rec = vctest::readFile(record);
    EXPECT_EQ(rec, WorkFolder + std::string("\0S\0", 3));
}

TEST_F(UpdateShowTest, TheQuestionShowsAtMostFourNumbers) {
    const std::pair<QByteArray, QString> cases[] = {
        {"1.3", "1.3.0.0"},
        {"2.0.0.1\n" + QByteArray(60, '\n') + "Yes and No are gone", "2.0.0.0"},
        {"1.2.5.99999999999999999999", "1.2.5.0"},
        {"1.2.4.0.7.8.9", "1.2.4.0"},
    };
    for (const auto& [reply, shown] : cases) {
        SCOPED_TRACE(reply.constData());
        auto server = Serve();
        Offer(*server, reply, installer_, publisher_.Sign(installer_));
        QuestionAnswerer answer(false);
        form_->hide();
        ShowWindow();
        ASSERT_EQ(answer.shown, 1);
        EXPECT_EQ(answer.text, LangText(65) + "\n\rV. " + shown);
    }
}

// beforeAnswer changes the download while the question is open. Overwriting the same file in place
// must stop the start with "changed after its check". Renaming another file over the name must
// still start the bytes that were checked. The swapped script must never run in either case.
TEST_F(UpdateShowTest, AnInstallerChangedAfterItsCheckIsNotStarted) {
    const std::string program = vctest::readFile(VC_BUILD_DIR "/tests/standin_app");
    ASSERT_FALSE(program.empty());
    const std::string record = work_.file("started.rec");
    const std::string marker = work_.file("swapped file ran");
    const std::string swapped = "#!/bin/sh\n: > '" + marker + "'\n";
    SetElevationLauncherForTesting(VC_BUILD_DIR "/tests/pkexec_standin");
    setenv("VC_STANDIN_RECORD", record.c_str(), 1);
    struct Case {
        const char* name;
        bool inPlace;  // else another file takes the name
        bool started;  // the bytes that were checked
    };
    const Case cases[] = {
        {"overwritten in place", true, false},
        {"replaced by another file", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Serve();
        Offer(*server, "1.3", program, publisher_.Sign(program));
        QuestionAnswerer answer(true);
        answer.beforeAnswer = [&] {
            if (c.inPlace) {
                // No O_TRUNC, so pwrite changes the first bytes of the very file the check
                // verified.
                const int fd = open(Downloaded().c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(pwrite(fd, swapped.data(), swapped.size(), 0), ssize_t(swapped.size()));
                close(fd);
            } else {
                vctest::writeFile(Downloaded() + ".new", swapped);
                chmod((Downloaded() + ".new").c_str(), 0700);
                // rename gives the name a new file, while anything the check holds open still
                // refers to the old one.
                ASSERT_EQ(rename((Downloaded() + ".new").c_str(), Downloaded().c_str()), 0);
            }
        };
        closed_ = false;
        form_->hide();
        ShowWindow();
        for (int i = 0; i < 100 && !closed_; ++i) QTest::qWait(20);
        // The record is awaited only once the window has closed, which happens only in the case
        // that starts.
        for (int i = 0; i < 100 && closed_ && !vctest::exists(record); ++i) QTest::qWait(20);
        ASSERT_EQ(answer.shown, 1);
        EXPECT_FALSE(vctest::exists(marker));
        EXPECT_EQ(vctest::exists(record), c.started);
        EXPECT_EQ(closed_, c.started);
        if (!c.started) {
            EXPECT_NE(form_->StatusBar1->PanelText(1).indexOf("changed after its check"), -1)
                << form_->StatusBar1->PanelText(1).toStdString();
        }
        // The downloaded file goes; a file another program put under its name is not ours to remove.
        EXPECT_EQ(vctest::exists(Downloaded()), !c.inPlace);
        // Removed here so the next case's download is made fresh.
        unlink(Downloaded().c_str());
    }
}

// A timer clicks the wait box's Cancel once enough requests have reached the push server: 1 for
// the silent version request, 2 once the installer is being dripped. windowAppeared shows whether
// the main window was already visible at that click.
TEST_F(UpdateShowTest, CancelInTheWaitBoxEndsTheCheckAtOnce) {
    using S = vctest::PushServer;
    struct Case {
        const char* name;
        bool duringDownload;  // else during the version request, before the window appears
    };
    for (const Case& c : {Case{"version request", false}, Case{"download", true}}) {
        SCOPED_TRACE(c.name);
        auto server = Push();
        if (c.duringDownload)
            server->On(UpdateInstallerPath, S::Drip(S::Head("Content-Length: 100000\r\n"), 50));
        else
            server->On(UpdateListPath, S::Silent());
        QuestionAnswerer answer(true);
        bool clicked = false, windowAppeared = false;
        QTimer canceller;
        QObject::connect(&canceller, &QTimer::timeout, [&] {
            // requests is atomic because the push server's threads count it while the timer reads
            // it on this thread.
            if (clicked || server->requests < (c.duringDownload ? 2 : 1)) return;
            auto* box = form_->findChild<TWait1*>();
            if (!box || !box->CancelButton->isVisible()) return;
            windowAppeared = form_->windowHandle() && form_->windowHandle()->isVisible();
            clicked = true;
            QTest::mouseClick(box->CancelButton, Qt::LeftButton);
        });
        canceller.start(10);
        // The previous case destroyed the wait box, so a new one is made and shown.
        if (!Wait1) {
            Wait1 = new TWait1(form_.get());
            Wait1->show();
        }
        form_->hide();
        ShowWindow();
        // The cancellation text is awaited for up to 500 × 20 ms = 10 s.
        for (int i = 0; i < 500 && form_->StatusBar1->PanelText(1).indexOf("cancelled") == -1; ++i)
            QTest::qWait(20);
        EXPECT_TRUE(clicked);
        EXPECT_EQ(windowAppeared, c.duringDownload);
        EXPECT_NE(form_->StatusBar1->PanelText(1).indexOf("The update check was cancelled"), -1)
            << form_->StatusBar1->PanelText(1).toStdString();
        EXPECT_EQ(answer.shown, 0);
        EXPECT_EQ(form_->findChild<TWait1*>(), nullptr);
        EXPECT_TRUE(form_->isVisible());
        EXPECT_FALSE(closed_);
        EXPECT_EQ(vctest::listing(WorkFolder), "");
        // Cleared so the next case's wait loop does not find this case's text.
        form_->StatusBar1->SetPanelText(1, QString());
    }
}

// A start of the installer that fails leaves the window open, says why in the status bar in
// the language of the table, and leaves no installer behind.
TEST_F(UpdateShowTest, DeclinedOrImpossibleElevationIsSaidAndLeavesTheWindowOpen) {
    auto server = Serve();
    Offer(*server, "1.3", installer_, publisher_.Sign(installer_));
    struct Case {
        const char* name;
        std::string launcher;
        const char* exitCode;
        const char* language;  // empty: the built-in table
        std::string said;
    };
    const std::string standin = VC_BUILD_DIR "/tests/pkexec_standin";
    const Case cases[] = {
        {"prompt dismissed", standin, "126", "",
         "The update was not installed: the prompt for the administrator's password was dismissed."},
        {"not authorised or cannot run it", standin, "127", "",
         "The installer was not started: pkexec refused it or cannot run it."},
        {"no launcher installed", work_.file("no-pkexec"), "", "",
         "The update installer could not be started: " + SystemErrorText(ENOENT).toStdString()},
        {"prompt dismissed, German", standin, "126", "1031",
         "Das Update wurde nicht installiert: Die Abfrage des Administratorpassworts wurde abgebrochen."},
        {"not authorised, German", standin, "127", "1031",
         "Installationsprogramm nicht gestartet: pkexec lehnte ab oder kann es nicht ausführen."},
        {"prompt dismissed, Russian", standin, "126", "1049",
         "Обновление не установлено: запрос пароля администратора был закрыт."},
        {"not authorised, Russian", standin, "127", "1049",
         "Установщик не запущен: pkexec отказал или не может его запустить."},
    };
    // The language table is process-wide; it is saved here and put back after the loop so later
    // tests see the original.
    const QStringList saved = LangTable;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A named case loads its table from the build's Lang folder, and the others use the
        // built-in table.
        if (*c.language)
            ASSERT_TRUE(LoadLangTable(QStringLiteral(VC_BUILD_DIR "/Lang/") + c.language + QStringLiteral(".txt")));
        else
            LangTable = BuiltInLangTable();
        SetElevationLauncherForTesting(c.launcher);
        setenv("VC_PKEXEC_EXIT", c.exitCode, 1);
        form_->StatusBar1->SetPanelText(1, QString());
        QuestionAnswerer answer(true);
        closed_ = false;
        form_->hide();
        ShowWindow();
        for (int i = 0; i < 250 && form_->StatusBar1->PanelText(1).isEmpty(); ++i) QTest::qWait(20);
        EXPECT_EQ(answer.shown, 1);
        EXPECT_EQ(form_->StatusBar1->PanelText(1).toStdString(), c.said);
        EXPECT_FALSE(closed_);
        EXPECT_TRUE(form_->isVisible());
        EXPECT_EQ(vctest::listing(WorkFolder), "");
    }
    LangTable = saved;
}

// An installer that a run left behind when it was killed goes at the next start, whether or
// not a service is set; one that a running check holds stays.
TEST_F(UpdateShowTest, AnInstallerAKilledRunLeftGoesAtTheNextStart) {
    // A forked run creates the download name exclusively and holds an exclusive flock on it. After
    // the kill, the lock goes with the process and the next start removes the file. While the run
    // is alive, the lock keeps the file in place.
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "its run was killed" : "its check still runs");
        // Another run writes the installer as the download does (locked while it is open).
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t run = fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            const int fd = open(Downloaded().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            // The child leaves with _exit on every path, so the parent's test framework and exit
            // handlers never run in it.
            if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(1);
            const std::string part(1 << 20, 'i');
            if (write(fd, part.data(), part.size()) != ssize_t(part.size()) || write(ready[1], "r", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char c = 0;
        // Blocks until the child has locked the file and written 1 MiB into it.
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        if (killed) {
            kill(run, SIGKILL);
            // Reaping the child before the start makes sure its lock is already gone.
            int status = 0;
            ASSERT_EQ(waitpid(run, &status, 0), run);
        }
        form_->hide();
        ShowWindow();
        EXPECT_EQ(vctest::exists(Downloaded()), !killed);
        if (!killed) {
            kill(run, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(run, &status, 0), run);
            unlink(Downloaded().c_str());
        }
        close(ready[0]);
        close(ready[1]);
    }
}

TEST_F(UpdateShowTest, ClosingTheWindowDuringTheCheckCutsItShort) {
    auto server = Serve();
    Offer(*server, "9.0.0.0", installer_, publisher_.Sign(installer_));
    server->answers[UpdateListPath].silent = true;
    // The close is posted with a zero timer, so it runs after the request handler returns, while
    // the check waits for a reply that never comes.
    server->onRequest = [this](const vctest::Request&) {
        QTimer::singleShot(0, form_.get(), [this] { form_->close(); });
    };
    QuestionAnswerer answer(true);
    ShowWindow();
    EXPECT_TRUE(closed_);
    EXPECT_NE(form_->StatusBar1->PanelText(1).indexOf("interrupted"), -1)
        << form_->StatusBar1->PanelText(1).toStdString();
    EXPECT_EQ(answer.shown, 0);
    EXPECT_EQ(vctest::listing(WorkFolder), "");
}

TEST(UpdateProgram, EndsWhenTerminatedDuringTheCheck) {
    // A service that takes the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    vctest::TestDir home;
    for (const char* sub : {"/Documents", "/Desktop", "/tmp", "/.config", "/.cache", "/runtime"})
        mkdir((home.path() + sub).c_str(), 0700);
    vctest::writeFile(home.file(".config/veltrocase-update.conf"),
                      "UpdateServiceHost=127.0.0.1:" + std::to_string(silent.serverPort()) + "\n");
    QProcess program;
    // The program runs with HOME set to a fresh folder whose config names the listener as the
    // update host.
    program.setProcessEnvironment(vctest::ProgramEnvironment(home.path()));
    program.setWorkingDirectory(QString::fromStdString(home.path()));
    program.start(QStringLiteral(VC_BUILD_DIR "/Veltrocase"), {});
    ASSERT_TRUE(program.waitForStarted(30000));
    // Waits up to 600 × 50 ms = 30 s for the program to connect, and gives up early if it exits.
    for (int i = 0; i < 600 && !silent.hasPendingConnections() && program.state() == QProcess::Running; ++i)
        QTest::qWait(50);
    ASSERT_TRUE(silent.hasPendingConnections());
    kill(pid_t(program.processId()), SIGTERM);
    // SIGTERM during the check must end the program normally with code 0 within 60 s; a program
    // still running is killed only so the test can finish.
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// The update check's own messages speak the language of the table, like the program's others.
TEST(UpdateMessages, FollowTheLanguageTable) {
    vctest::TestDir dir;
    const std::string installer = dir.file("Setup.run");
    vctest::writeFile(installer, "#installer");
    struct Language {
        const char* file;  // empty: the built-in table
        const char* cancelled;
        const char* cutShort;
        const char* headTooLong;
        const char* changed;  // with the installer's path
        const char* noAnswer;
    };
    const Language languages[] = {
        {"", "The update check was cancelled",
         "The connection to the update service closed before the reply was complete",
         "The update service's reply header is too long", "The installer %1 changed after its check; it was not started",
         "The update was not installed: the administrator's password prompt got no answer in time."},
        {"1031", "Die Suche nach Updates wurde abgebrochen",
         "Die Verbindung zum Update-Dienst wurde geschlossen, bevor die Antwort vollständig war",
         "Der Kopf der Antwort des Update-Dienstes ist zu lang",
         "Das Installationsprogramm %1 wurde nach seiner Prüfung verändert; es wurde nicht gestartet",
         "Update nicht installiert: Die Abfrage des Administratorpassworts blieb unbeantwortet."},
        {"1049", "Проверка обновлений была отменена",
         "Соединение со службой обновлений закрылось до того, как ответ был получен полностью",
         "Заголовок ответа службы обновлений слишком длинный", "Установщик %1 изменился после проверки; он не запущен",
         "Обновление не установлено: на запрос пароля администратора не ответили вовремя."},
    };
    const QStringList saved = LangTable;
    // The sink takes every body block and returns an empty string for each.
    const auto sink = [](const char*, size_t) { return std::string(); };
    for (const Language& l : languages) {
        SCOPED_TRACE(*l.file ? l.file : "built-in");
        if (*l.file)
            ASSERT_TRUE(LoadLangTable(QStringLiteral(VC_BUILD_DIR "/Lang/") + l.file + QStringLiteral(".txt")));
        else
            LangTable = BuiltInLangTable();

        // With the check already cancelled, even an empty request must throw the cancelled text.
        // ClearUpdateInterrupt then resets the state so later requests are not cancelled.
        CancelUpdateCheck();
        std::string cancelled;
        try {
            RunUpdateRequest(UpdateRequest{}, sink);
        } catch (const std::runtime_error& e) {
            cancelled = e.what();
        }
        ClearUpdateInterrupt();
        EXPECT_EQ(cancelled, l.cancelled);

        // The partial reply delivers 3 of the 10 announced body bytes. Feed raises nothing yet;
        // AtClose then reports that the reply was cut short.
        UpdateReplyReader cut(100, "too large", sink);
        const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
        EXPECT_EQ(cut.Feed(partial.data(), partial.size()), "");
        EXPECT_EQ(cut.AtClose(), l.cutShort);
        // The fourth argument sets a 16-byte head limit. The 25-byte head has no line end, so Feed
        // refuses it.
        UpdateReplyReader longHead(100, "too large", sink, 16);
        const std::string head = "HTTP/1.1 200 OK, and more";
        EXPECT_EQ(longHead.Feed(head.data(), head.size()), l.headTooLong);

        // An installer whose bytes no longer carry the signature it was checked with.
        const int fd = open(installer.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The descriptor is paired with a signature it does not carry, so the start must be
        // refused with the changed text, which names the installer's path.
        const UpdateInstaller changed(installer, fd, "not its signature");
        std::string refused;
        try {
            StartUpdateInstaller(changed, {});
        } catch (const std::runtime_error& e) {
            refused = e.what();
        }
        EXPECT_EQ(refused, QString::fromUtf8(l.changed).arg(QString::fromStdString(installer)).toStdString());

        // The text for a prompt that got no answer in time is taken from the same table.
        EXPECT_EQ(UpdateStartFailureText(ETIMEDOUT), l.noAnswer);
    }
    LangTable = saved;
}

// The elevated start: a start counts once the launcher has replaced itself with the program,
// without waiting for the program's end; a dismissed or refused prompt, a missing launcher
// and a launcher that neither starts the program nor ends are failed starts. A program named
// by a descriptor of ours ("/proc/self/fd/N") is reachable through the launcher only when that
// descriptor is handed down. The program runs in the folder it was given wherever the
// launcher's version can keep it there, and an older launcher still starts it.
#include "platform/desktop/Elevation.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/common/TestDir.h"

namespace {

const std::string kLauncher = VC_BUILD_DIR "/tests/pkexec_standin";

class ElevationTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetElevationLauncherForTesting(kLauncher);
        // The "installer" is a copy of the stand-in, which waits for a signal file when
        // started without arguments.
        vctest::writeFile(program_, vctest::readFile(kLauncher));
        chmod(program_.c_str(), 0700);
    }
    void TearDown() override {
        if (waiting_) Release();
        SetElevationLauncherForTesting({});
        for (const char* v : {"VC_PKEXEC_WAIT", "VC_PKEXEC_EXIT", "VC_INSTALLER_WAIT", "VC_PKEXEC_VERSION",
                              "VC_STANDIN_RECORD", "VC_PKEXEC_VERSION_HANG"})
            unsetenv(v);
    }
    vctest::TestDir dir_;
    const std::string program_ = dir_.file("setup folder/Setup.run");
    const std::string signal_ = dir_.file("signal");
    // Lets the stand-in that waits for the signal go on, and waits until it has seen it.
    void Release() {
        vctest::writeFile(signal_, "");
        for (int i = 0; i < 500 && vctest::exists(signal_); ++i) usleep(10000);
        waiting_ = false;
    }
    bool waiting_ = false;
    int idles_ = 0;
    std::function<void()> idle_ = [this] { ++idles_; };

public:
    ElevationTest() { mkdir(dir_.file("setup folder").c_str(), 0700); }
};

}  // namespace

TEST_F(ElevationTest, StartCountsOnceTheProgramRunsWithoutWaitingForItsEnd) {
    setenv("VC_INSTALLER_WAIT", signal_.c_str(), 1);
    waiting_ = true;
    EXPECT_EQ(StartElevated(program_, dir_.file("setup folder/"), idle_, 20000), 0);
    // The program still waits for its signal: the start did not wait for its end.
    EXPECT_FALSE(vctest::exists(signal_));
}

TEST_F(ElevationTest, RefusedMissingOrStuckLaunchersAreFailedStarts) {
    struct Case {
        const char* name;
        std::string launcher;
        const char* exitCode;
        bool stuck;
        int expected;
    };
    const Case cases[] = {
        {"prompt dismissed", kLauncher, "126", false, ElevationDismissedCode},
        {"not authorised, or it cannot run the program", kLauncher, "127", false, ElevationNotRunCode},
        {"no launcher", dir_.file("pkexec"), "", false, ENOENT},
        {"prompt never answered", kLauncher, "", true, ETIMEDOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetElevationLauncherForTesting(c.launcher);
        setenv("VC_PKEXEC_EXIT", c.exitCode, 1);
        if (c.stuck) setenv("VC_PKEXEC_WAIT", signal_.c_str(), 1);
        waiting_ = c.stuck;
        idles_ = 0;
        EXPECT_EQ(StartElevated(program_, dir_.path(), idle_, c.stuck ? 300 : 20000), c.expected);
        if (c.stuck) {
            EXPECT_GT(idles_, 0);  // the window stays alive while the prompt is open
        }
        if (waiting_) Release();
        unsetenv("VC_PKEXEC_WAIT");
    }
    EXPECT_EQ(StartElevated("relative/Setup.run", dir_.path(), idle_, 1000), EINVAL);
}

TEST_F(ElevationTest, AProgramNamedByAHandedDownDescriptorStarts) {
    const int fd = open(program_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(StartElevated(path, dir_.path(), idle_, 20000, fd), 0);
    // Not handed down, the name means nothing in the launcher: it cannot start the program.
    EXPECT_EQ(StartElevated(path, dir_.path(), idle_, 20000), EACCES);
    close(fd);
}

TEST_F(ElevationTest, TheProgramRunsInItsFolderWhereTheLauncherCanKeepIt) {
    // The program records the folder it runs in.
    const std::string recorder = dir_.file("setup folder/Recorder.run");
    vctest::writeFile(recorder, vctest::readFile(VC_BUILD_DIR "/tests/standin_app"));
    chmod(recorder.c_str(), 0700);
    const std::string record = dir_.file("started.rec");
    setenv("VC_STANDIN_RECORD", record.c_str(), 1);
    const std::string home = getenv("HOME");
    ASSERT_NE(home, dir_.file("setup folder"));
    const std::pair<const char*, bool> cases[] = {
        {"122", true},
        {"121", true},
        {"120", false},
        {"0.105", false},
        {"unknown", false},  // no version named: the option is not risked
    };
    for (const auto& [version, keeps] : cases) {
        SCOPED_TRACE(version);
        setenv("VC_PKEXEC_VERSION", version, 1);
        unlink(record.c_str());
        ASSERT_EQ(StartElevated(recorder, dir_.file("setup folder"), idle_, 20000), 0);
        std::string rec;
        for (int i = 0; i < 500; ++i) {
            if (vctest::exists(record) && (rec = vctest::readFile(record)).find('\0') != std::string::npos) break;
            usleep(10000);
        }
        EXPECT_EQ(rec.substr(0, rec.find('\0')), keeps ? dir_.file("setup folder") : home);
    }
}

// A launcher that does not answer its version question is given up on, the window served
// meanwhile: the program still starts, without the option the answer would have allowed.
TEST_F(ElevationTest, ALauncherThatDoesNotTellItsVersionIsNotWaitedFor) {
    const std::string recorder = dir_.file("setup folder/Recorder.run");
    vctest::writeFile(recorder, vctest::readFile(VC_BUILD_DIR "/tests/standin_app"));
    chmod(recorder.c_str(), 0700);
    const std::string record = dir_.file("started.rec");
    const std::string asked = dir_.file("version asked");
    setenv("VC_STANDIN_RECORD", record.c_str(), 1);
    setenv("VC_PKEXEC_VERSION_HANG", asked.c_str(), 1);
    int idlesWhileAsked = 0;
    const auto idle = [&] {
        if (vctest::exists(asked) && !vctest::exists(record)) ++idlesWhileAsked;
    };
    ASSERT_EQ(StartElevated(recorder, dir_.file("setup folder"), idle, 20000), 0);
    std::string rec;
    for (int i = 0; i < 500; ++i) {
        if (vctest::exists(record) && (rec = vctest::readFile(record)).find('\0') != std::string::npos) break;
        usleep(10000);
    }
    EXPECT_GT(idlesWhileAsked, 0) << "the window was not served while the launcher was asked";
    // The answer (122, which keeps the folder) never came: the older launcher's way was taken.
    EXPECT_EQ(rec.substr(0, rec.find('\0')), std::string(getenv("HOME")));
}

// The document server stand-in: the lookup and the probe on made-up installations, and the
// runs of a stand-in server that writes, fails, hangs or loses the race for the name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/desktop/OfficeServer.h"
#include "tests/common/TestDir.h"

namespace {

void MakeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }

void MakeProgram(const std::string& path, const std::string& script) {
    vctest::writeFile(path, script);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

class OfficeServerTest : public ::testing::Test {
protected:
    void TearDown() override { ClearOfficeSearchFolders(); }
    vctest::TestDir dir;
};

TEST_F(OfficeServerTest, ProbeNeedsTheProgramAndEachComponent) {
    // root/bin/soffice -> root/lib/program/soffice, with the writer and impress parts only.
    const std::string root = dir.path();
    MakeFolder(root + "/bin");
    MakeFolder(root + "/lib");
    MakeFolder(root + "/lib/program");
    MakeFolder(root + "/lib/share");
    MakeFolder(root + "/lib/share/.registry");
    MakeProgram(root + "/lib/program/soffice", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(symlink((root + "/lib/program/soffice").c_str(), (root + "/bin/soffice").c_str()), 0);
    for (const char* f : {"program/libswlo.so", "share/.registry/writer.xcd", "program/libsclo.so",
                          "program/libsdlo.so", "share/.registry/impress.xcd"})
        vctest::writeFile(root + "/lib/" + f, "");
    MakeFolder(root + "/none");
    vctest::writeFile(root + "/none/soffice", "not executable");

    SetOfficeSearchFolders({root + "/none", root + "/bin"});
    EXPECT_EQ(FindOfficeProgram(), root + "/lib/program/soffice");
    OfficeApps apps = ProbeOfficeApps();
    EXPECT_TRUE(apps.Word);
    EXPECT_FALSE(apps.Excel);  // the library without its configuration layer
    EXPECT_TRUE(apps.PowerPoint);

    SetOfficeSearchFolders({root + "/none"});
    EXPECT_EQ(FindOfficeProgram(), "");
    apps = ProbeOfficeApps();
    EXPECT_FALSE(apps.Word || apps.Excel || apps.PowerPoint);
    EXPECT_EQ(CreateOfficeDocument(OfficeKind::Word, dir.file("a.docx"), dir.path(), {}), ENOENT);
    EXPECT_FALSE(vctest::exists(dir.file("a.docx")));
}

// A stand-in server: notes its arguments and the mode of the profile folder, then acts.
class StandInServer : public OfficeServerTest {
protected:
    void SetUp() override {
        MakeFolder(dir.file("bin"));
        MakeFolder(dir.file("temp"));
        MakeFolder(dir.file("docs"));
        SetOfficeSearchFolders({dir.file("bin")});
    }
    void Use(const std::string& action) {
        MakeProgram(dir.file("bin/soffice"),
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$@\" > '" + dir.file("args") + "'\n"
                    "out=; prev=; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; done\n"
                    "src=$a; b=${src##*/}; b=${b%.*}\n"
                    "stat -c %a \"${out%/out}/profile\" > '" + dir.file("mode") + "'\n" +
                        action + "\n");
    }
    std::vector<std::string> Args() const {
        std::vector<std::string> out;
        std::istringstream in(vctest::readFile(dir.file("args")));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string Target() const { return dir.file("docs/New Word Document(1).docx"); }
};

TEST_F(StandInServer, ConvertsInAPrivateFolderAndMovesTheResult) {
    Use("printf 'PK-made' > \"$out/$b.docx\"");
    int waits = 0;
    EXPECT_EQ(CreateOfficeDocument(OfficeKind::Word, Target(), dir.file("temp"), [&] { return ++waits > 0; }), 0);
    EXPECT_EQ(vctest::readFile(Target()), "PK-made");
    EXPECT_EQ(vctest::listing(dir.file("temp")), "");  // profile and work files are gone
    EXPECT_EQ(vctest::readFile(dir.file("mode")), "700\n");

    const std::vector<std::string> args = Args();
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[0], "--headless");
    EXPECT_EQ(args[1], "--norestore");
    EXPECT_EQ(args[2], "--nologo");
    EXPECT_EQ(args[3].rfind("-env:UserInstallation=file://" + dir.file("temp") + "/office-", 0), 0u);
    EXPECT_EQ(args[4], "--convert-to");
    EXPECT_EQ(args[5], "docx:MS Word 2007 XML");
    EXPECT_EQ(args[6], "--outdir");
    const std::string source = args[8];
    EXPECT_EQ(source.substr(source.size() - 5), ".fodt");
}

TEST_F(StandInServer, NeverReplacesAndCleansUpAfterEveryFailure) {
    // The name taken before the start, or while the server runs: nothing is replaced.
    // (The server takes a moment, so that the caller's wait is called before it ends.)
    Use("sleep 0.3; printf 'PK-made' > \"$out/$b.docx\"");
    vctest::writeFile(Target(), "mine");
    EXPECT_EQ(CreateOfficeDocument(OfficeKind::Word, Target(), dir.file("temp"), {}), EEXIST);
    EXPECT_EQ(vctest::readFile(Target()), "mine");
    ASSERT_EQ(unlink(Target().c_str()), 0);
    // The server makes its document only after the name was taken, so that the wait sees
    // it running however fast it is.
    Use("while [ ! -e '" + Target() + "' ]; do sleep 0.01; done; printf 'PK-made' > \"$out/$b.docx\"");
    bool once = false;
    EXPECT_EQ(CreateOfficeDocument(OfficeKind::Word, Target(), dir.file("temp"), [&] {
                  if (!once) vctest::writeFile(Target(), "meanwhile");
                  once = true;
                  return true;
              }),
              EEXIST);
    EXPECT_EQ(vctest::readFile(Target()), "meanwhile");
    EXPECT_EQ(vctest::listing(dir.file("temp")), "");
    ASSERT_EQ(unlink(Target().c_str()), 0);

    // The server ends without a document.
    Use("exit 1");
    EXPECT_EQ(CreateOfficeDocument(OfficeKind::Excel, Target(), dir.file("temp"), {}), EIO);
    EXPECT_EQ(vctest::listing(dir.file("docs")), "");
    EXPECT_EQ(vctest::listing(dir.file("temp")), "");

    // A server that hangs is stopped, with what it started, at the time limit or when the
    // caller gives up; its late output never arrives.
    Use("(sleep 1; printf late > '" + dir.file("late") + "') & sleep 30");
    EXPECT_EQ(CreateOfficeDocument(OfficeKind::PowerPoint, Target(), dir.file("temp"), {}, 300), ETIMEDOUT);
    int calls = 0;
    EXPECT_EQ(CreateOfficeDocument(OfficeKind::PowerPoint, Target(), dir.file("temp"),
                                   [&] { return ++calls < 5; }),
              ECANCELED);
    EXPECT_EQ(vctest::listing(dir.file("docs")), "");
    EXPECT_EQ(vctest::listing(dir.file("temp")), "");
    sleep(2);
    EXPECT_FALSE(vctest::exists(dir.file("late")));
}

}  // namespace

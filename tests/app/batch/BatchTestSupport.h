#pragma once
// Shared set-up of the batch dialog tests: a recording message reporter, engine hooks that
// process events (and can act at the nth processing point), a private work folder, key sets
// and a fixture tree with the kinds of entries a selection can hold.
#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/ErrorReporter.h"
#include "app/config/LangTable.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/Hooks.h"
#include "engine/Keys.h"
#include "engine/ProtectedFile.h"
#include "platform/file/FileLayer.h"
#include "tests/common/PasswordKeys.h"
#include "tests/common/TestDir.h"

namespace batchtest {

class RecordingReporter : public ErrorReporter {
public:
    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    QStringList messages;
};

using vctest::UsePassword;

// The key set of a confirmed password change from old to new.
inline void UseChange(const std::u16string& oldPwd, const std::u16string& newPwd) {
    UsePassword(oldPwd);
    StoreKey(OldMd5Key, Md5Key);
    StoreKey(OldSha2Key, Sha2Key);
    StoreKey(OldSha4Key, Sha4Key);
    OldMd5Seed = Md5Seed;
    OldSha2Seed = Sha2Seed;
    OldSha4Seed = Sha4Seed;
    UsePassword(newPwd);
}

inline std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 23);
    }
    return s;
}

// Encodes path in place with the current keys (SHA4), then rewrites its marker to give the
// file another kind: "SHA2" for a SHA2 file, anything else for an MD5 file. The cipher text
// must then be made with that kind's key, so the caller puts it into Sha4Key first.
inline void ProtectInPlace(const std::string& path) {
    std::string result;
    ASSERT_EQ(EncodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
    ASSERT_EQ(result, path);
}

// Protects path in place as a file of the given kind under password.
inline void ProtectAs(const std::string& path, TKeyKind kind, const std::u16string& password) {
    std::u16string key = kind == kkMd5 ? MakeMd5Key(password)
                         : kind == kkSha2 ? MakeSha2Key(password) : MakeSha4Key(password);
    const std::u16string keptKey = Sha4Key;
    const int keptSeed = Sha4Seed;
    StoreKey(Sha4Key, key);
    Sha4Seed = int(key.size());
    ProtectInPlace(path);
    StoreKey(Sha4Key, keptKey);
    Sha4Seed = keptSeed;
    if (kind == kkSha4) return;
    std::string bytes = vctest::readFile(path);
    bytes.replace(157, 4, kind == kkSha2 ? "SHA2" : "MD5x");
    vctest::writeFile(path, bytes);
}

// Decodes a protected file beside itself with password into a scratch copy and returns the
// plain bytes (the file itself is left as it is).
inline std::string DecodedWith(const std::string& path, const std::u16string& password,
                               const std::string& scratchFolder) {
    const std::string copy = scratchFolder + "/probe";
    vctest::writeFile(copy, vctest::readFile(path));
    const std::u16string k2 = Sha2Key, k4 = Sha4Key, k5 = Md5Key;
    const int s2 = Sha2Seed, s4 = Sha4Seed, s5 = Md5Seed;
    UsePassword(password);
    std::string out;
    const int keptFlag = CancelFlag;
    CancelFlag = 0;
    const int code = DecodeFile(out, copy, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    CancelFlag = keptFlag;
    StoreKey(Sha2Key, k2);
    StoreKey(Sha4Key, k4);
    StoreKey(Md5Key, k5);
    Sha2Seed = s2, Sha4Seed = s4, Md5Seed = s5;
    std::string plain = (code == 0 && !out.empty()) ? vctest::readFile(out) : "<no decode>";
    if (!out.empty()) unlink(out.c_str());
    unlink(copy.c_str());
    return plain;
}

// Every entry below folder (links not followed), as sorted relative paths joined by " ".
inline std::string TreeListing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class BatchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetErrorReporter(&reporter);
        work = std::make_unique<vctest::TestDir>();
        scratch = std::make_unique<vctest::TestDir>();
        WorkFolder = work->path();
        EngineHookSet& h = EngineHooks();
        h.StatusText = [](int n) { return LangTextUtf8(n); };
        h.ProcessMessages = [this] {
            ++messages;
            if (onMessages) onMessages();
            QCoreApplication::processEvents();
        };
        h.AddFileToList = [this](const std::string& p) { added.push_back(p); };
        h.RemoveFileFromList = [this](const std::string& p) { removed.push_back(p); };
        CancelFlag = 0;
        UsePassword(u"secret");
    }
    void TearDown() override {
        SetErrorReporter(nullptr);
        EngineHooks() = EngineHookSet{};
        CancelFlag = 0;
        WorkFolder.clear();
        fl::ClearFaults();
    }

    std::string F(const std::string& rel) const { return dir.path() + "/" + rel; }

    // The selection fixture:
    //   a.txt, .hidden, sub/b.bin, sub/deep/c.txt, sub/deep/.dot, empty/,
    //   sub/tolink -> outside folder, sub/pipe (FIFO), outside/keep.txt (not selected)
    void MakeTree() {
        vctest::writeFile(F("a.txt"), "alpha");
        vctest::writeFile(F(".hidden"), Bytes(40000, 1));
        mkdir(F("sub").c_str(), 0755);
        mkdir(F("sub/deep").c_str(), 0755);
        mkdir(F("empty").c_str(), 0755);
        vctest::writeFile(F("sub/b.bin"), Bytes(70000, 2));
        vctest::writeFile(F("sub/deep/c.txt"), "charlie");
        vctest::writeFile(F("sub/deep/.dot"), "");
        mkdir(outside.path().c_str(), 0755);
        vctest::writeFile(outside.file("keep.txt"), "keep me");
        ASSERT_EQ(symlink(outside.path().c_str(), F("sub/tolink").c_str()), 0);
        ASSERT_EQ(mkfifo(F("sub/pipe").c_str(), 0600), 0);
    }
    std::vector<std::string> TreeSelection() { return {F("a.txt"), F(".hidden"), F("sub"), F("empty")}; }

    vctest::TestDir dir;
    vctest::TestDir outside;
    std::unique_ptr<vctest::TestDir> work;
    std::unique_ptr<vctest::TestDir> scratch;
    RecordingReporter reporter;
    int messages = 0;
    std::function<void()> onMessages;
    std::vector<std::string> added, removed;
};

}  // namespace batchtest

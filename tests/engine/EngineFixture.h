#pragma once
// Shared set-up of the engine run tests: recording hooks, bars and labels, a key set, a
// source folder and a private work folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Encode.h"
#include "engine/Hooks.h"
#include "engine/Keys.h"
#include "engine/Random.h"
#include "platform/file/FileLayer.h"
#include "tests/common/PasswordKeys.h"
#include "tests/common/TestDir.h"

namespace enginetest {

class RecordingBar : public ProgressBar {
public:
    void SetMin(int64_t v) override { min_ = v; }
    void SetMax(int64_t v) override { max_ = v; }
    void SetPosition(int64_t v) override { pos_ = v; }
    int64_t Min() const override { return min_; }
    int64_t Max() const override { return max_; }
    int64_t Position() const override { return pos_; }
    int64_t min_ = -1, max_ = -1, pos_ = -1;
};

class RecordingLabel : public Label {
public:
    void SetCaption(const std::string& text) override { captions.push_back(text); }
    std::vector<std::string> captions;
};

inline std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 23);
    }
    return s;
}

using vctest::UsePassword;

// The protected form of plain under the current password (made in a scratch folder).
inline std::string ProtectedForm(const std::string& plain) {
    vctest::TestDir scratch;
    std::string p = scratch.file("p.dat"), encoded;
    vctest::writeFile(p, plain);
    EXPECT_EQ(EncodeFile(encoded, p, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
    return vctest::readFile(encoded);
}

// Sets the old password's key set (the password change's), as the password dialog does.
inline void UseOldPassword(const std::u16string& password) {
    StoreKey(OldMd5Key, MakeMd5Key(password));
    StoreKey(OldSha2Key, MakeSha2Key(password));
    StoreKey(OldSha4Key, MakeSha4Key(password));
    OldMd5Seed = int(OldMd5Key.size());
    OldSha2Seed = int(OldSha2Key.size());
    OldSha4Seed = int(OldSha4Key.size());
}

class EngineRun : public ::testing::Test {
protected:
    void SetUp() override { Bind(); }
    void TearDown() override {
        EngineHooks() = EngineHookSet{};
        CancelFlag = 0;
        CommandLineFile.clear();
        WorkFolder.clear();
        SetRandomByteSource({});
        fl::ClearFaults();
        // A recovery made the test's work folder the file layer's journal folder; it goes now.
        fl::SetJournalFolder({});
    }

    // Binds the hooks to recorders; onMessages runs at every event-processing point.
    void Bind(const std::string& workBase = {}) {
        work_ = std::make_unique<vctest::TestDir>(workBase);
        WorkFolder = work_->path();
        UsePassword(u"secret");
        EngineHookSet& h = EngineHooks();
        h.StatusText = [](int n) { return "T" + std::to_string(n); };
        h.ProcessMessages = [this] {
            ++messages;
            if (onMessages) onMessages();
        };
        h.SetTaskbarProgress = [this](int64_t done, int64_t total) { taskbar.emplace_back(done, total); };
        h.AddFileToList = [this](const std::string& p) { added.push_back(p); };
        h.RemoveFileFromList = [this](const std::string& p) { removed.push_back(p); };
    }

    std::string Work() const { return work_->path(); }

    vctest::TestDir dir;
    std::unique_ptr<vctest::TestDir> work_;
    std::function<void()> onMessages;
    int messages = 0;
    std::vector<std::pair<int64_t, int64_t>> taskbar;
    std::vector<std::string> added, removed;
};

using Entry = std::pair<char, std::vector<std::string>>;

// Records entries in a journal of another process that then ends without settling them, as a
// killed run leaves them.
inline void LeaveJournal(const std::string& work, const std::vector<Entry>& entries) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const auto& [kind, fields] : entries) {
            uint64_t id = 0;
            if (fl::JournalRecord(work, kind, fields, id) != 0) _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Every entry under root with its kind and content (a link's target), to compare.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string p = e.path().string();
        if (e.is_symlink()) all[p] = "link " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory()) all[p] = "folder";
        else all[p] = "file " + vctest::readFile(p);
    }
    return all;
}

// The open entries of the journals in folder.
inline std::vector<fl::JournalEntry> OpenJournalEntries(const std::string& folder) {
    std::vector<fl::JournalEntry> all;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("journal-", 0) != 0) continue;
        std::vector<fl::JournalEntry> entries;
        fl::ParseJournal(vctest::readFile(e.path().string()), entries);
        all.insert(all.end(), entries.begin(), entries.end());
    }
    return all;
}

// The device (device set) or inode number of the entry under path, as a journal records it;
// "0" when there is none.
inline std::string Id(const std::string& path, bool device) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "0";
    return std::to_string(device ? st.st_dev : st.st_ino);
}

// $XDG_RUNTIME_DIR set to a new private folder for the object's life (the folders of the
// open-in-place copies then go in its "veltrocase"), and put back afterwards.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const std::string& base = {}) : dir_(base) {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) before_ = v;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    ~RuntimeFolder() {
        if (before_) ::setenv("XDG_RUNTIME_DIR", before_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    vctest::TestDir dir_;
    std::optional<std::string> before_;
};

}  // namespace enginetest

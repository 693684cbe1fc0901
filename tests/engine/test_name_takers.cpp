// What the replacement in place, the recovery and the open-in-place copy's life cycle promise
// about the files they hand a user's name to and the copies they settle: the file that takes
// the name was flushed first, whichever run made it; a copy being discarded is never offered
// again; a copy whose content its file already holds is not offered; one copy is offered once.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ChangePassword.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/InPlaceCopy.h"
#include "engine/Recovery.h"
#include "engine/RunSupport.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

// The files (device, inode) this process held open at each flush of the file layer, from now
// until ClearFaults: the file that was flushed is among them.
class FlushWatch {
public:
    explicit FlushWatch(int calls = 400) {
        for (int nth = 1; nth <= calls; ++nth) fl::InjectAction(fl::Op::Fsync, nth, [this] { Look(); });
    }
    bool SawOpen(const std::string& path) const {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && seen_.count({st.st_dev, st.st_ino}) > 0;
    }

private:
    void Look() {
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            struct stat st {};
            if (::stat(fd.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) seen_.insert({st.st_dev, st.st_ino});
        }
    }
    std::set<std::pair<dev_t, ino_t>> seen_;
};

class NameTakers : public EngineRun {
protected:
    // The protected form of plain under the current password, at path.
    void Protect(const std::string& path, const std::string& plain) {
        vctest::TestDir scratch;
        std::string p = scratch.file("p.dat"), encoded;
        writeFile(p, plain);
        ASSERT_EQ(EncodeFile(encoded, p, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        writeFile(path, readFile(encoded));
    }
};

// Every run that gives the user's name a new file flushes that file before: the password
// change's new file and the open-in-place write-back beside the file (which the replacement
// renames rather than copies) included.
TEST_F(NameTakers, TheFileThatTakesTheNameWasFlushedFirst) {
    struct Case {
        const char* name;
        bool protectFirst;  // the run starts from a protected file
        std::function<int(const std::string& file, const std::string& copies)> run;
    };
    const Case cases[] = {
        {"encode in place", false,
         [](const std::string& file, const std::string&) {
             std::string result;
             return EncodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, true);
         }},
        {"password change", true,
         [](const std::string& file, const std::string&) {
             UseOldPassword(u"secret");
             UsePassword(u"new");
             bool cancelled = false;
             return ChangeFilePassword(file, nullptr, nullptr, nullptr, cancelled);
         }},
        {"open-in-place write-back, copy on the file's own file system", true,
         [](const std::string& file, const std::string& copies) {
             InPlaceCopy copy;
             if (int e = OpenPlainCopy(file, copies, copy)) return e;
             writeFile(copy.Copy, "edited content");
             return ProtectCopyBack(copy);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir files;  // one file system with the copies: the result is renamed, never copied
        RuntimeFolder runtime;
        WorkFolder = files.path() + "/work";
        ASSERT_EQ(mkdir(WorkFolder.c_str(), 0700), 0);
        const std::string file = files.file("f.dat");
        UsePassword(u"secret");
        // Made before the watch begins: files flushed and gone would lend their numbers to new ones.
        if (c.protectFirst) Protect(file, "content of the file");
        else writeFile(file, "content of the file");
        int code = 0;
        {
            FlushWatch watch;
            code = c.run(file, InPlaceCopyBase());
            EXPECT_TRUE(watch.SawOpen(file)) << "the name's new file was never flushed";
        }
        fl::ClearFaults();
        EXPECT_EQ(code, 0);
        WorkFolder = Work();
    }
}


// The journals that a kill at some point of a copy's life leaves: a copy is offered only while
// it is a copy to protect back whose content the file does not hold, and only once.
TEST_F(NameTakers, ACopyIsOfferedOnlyWhileItsChangesAreNotInTheFile) {
    enum Offer { None, Unchanged, Changed };
    struct Case {
        const char* name;
        bool edited;       // the copy differs from its stamp (edited, or cut short in a wipe)
        bool wipeEntry;    // its folder recorded as something to wipe (a discard under way)
        int markers;       // 1: recorded for a write-back's step to the file as it is now; 2: to another result
        int journals;      // the copy's entry in this many journals (a recovery killed while re-recording)
        Offer offer;
    };
    const Case cases[] = {
        {"copy recorded, nothing else", false, false, 0, 1, Unchanged},
        {"edited copy", true, false, 0, 1, Changed},
        {"discard under way, the copy half wiped", true, true, 0, 1, None},
        {"unchanged copy being wiped at the cycle's end", false, true, 0, 1, None},
        {"write-back killed after its step", true, false, 1, 1, None},
        {"write-back killed before its step", true, false, 2, 1, Changed},
        {"a recovery killed while re-recording the copy", true, false, 0, 2, Changed},
        {"re-recorded twice, then discarded under way", true, true, 0, 2, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir files;
        RuntimeFolder runtime;
        const std::string file = files.file("f.dat");
        Protect(file, "content of the file");
        const std::string folder = InPlaceCopyBase() + "/open-0011aabb";
        const std::string copy = folder + "/f.dat";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        writeFile(copy, "content of the file");
        const std::string stamp = FileStamp(copy);
        if (c.edited) writeFile(copy, "ed");  // another size: another stamp
        const std::string fileNow = FileStamp(file), protectedBytes = readFile(file);
        for (int j = 0; j < c.journals; ++j) {
            std::vector<Entry> entries = {
                {fl::JournalKind::OpenCopy, OpenCopyFields(copy, file, folder, stamp)}};
            if (j == c.journals - 1) {
                if (c.markers)
                    entries.push_back({fl::JournalKind::OpenCopy,
                                       OpenCopyFields(copy, file, folder, "", {},
                                                      c.markers == 1 ? fileNow : "1:2:3.4")});
                if (c.wipeEntry) entries.push_back({fl::JournalKind::WipeFolder, {folder}});
            }
            LeaveJournal(Work(), entries);
        }

        std::vector<InPlaceCopy> offered;
        EXPECT_EQ(RecoverWorkFolder(Work(), &offered), 0);
        ASSERT_EQ(offered.size(), c.offer == None ? 0u : 1u);
        if (c.offer == None) {
            EXPECT_FALSE(vctest::exists(folder)) << "a copy not offered is wiped";
        } else {
            EXPECT_EQ(offered[0].Changed, c.offer == Changed);
            EXPECT_EQ(offered[0].Folder, folder);
            DiscardPlainCopy(offered[0]);
            EXPECT_FALSE(vctest::exists(folder));
        }
        EXPECT_EQ(readFile(file), protectedBytes) << "the protected file is left as it is";
        // Nothing of it is left for the start after.
        std::vector<InPlaceCopy> again;
        EXPECT_EQ(RecoverWorkFolder(Work(), &again), 0);
        EXPECT_TRUE(again.empty());
        EXPECT_EQ(listing(Work()), "");
    }
}

}  // namespace

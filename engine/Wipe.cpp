#include "engine/Wipe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/BlockBatches.h"
#include "engine/FileHelpers.h"
#include "engine/Naming.h"
#include "engine/RunSupport.h"
#include "platform/file/FileLayer.h"

namespace {

const uint8_t PassBytes[3] = {0x00, 0xFF, 0x00};

// Whole blocks that cover bytes.
int64_t BlocksOf(int64_t bytes) { return (bytes + int64_t(run::BlockSize) - 1) / int64_t(run::BlockSize); }

// Removes the name and, when the caller shows progress with a label, its row of the list.
int DeleteListed(const std::string& name, bool listed) {
    int code = fl::DeleteFile(LongPathPrefix + name);
    if (code == 0 && listed) run::RemoveFileFromList(name);
    return code;
}

// The three passes over an open file of size bytes, each flushed; the first failed write or
// flush goes to overwrite. Returns a failed positioning's code, else 0.
// The flush after each pass is what makes that pass's pattern reach the disk: without it the
// page cache would take the three passes over the same pages as one change, and the disk would
// see only the last pattern written once.
int OverwritePasses(int fd, int64_t size, ProgressBar* FileBar, ProgressBar* TotalBar, bool& touched,
                    int& overwrite) {
    if (FileBar) FileBar->SetMax(3 * size);

    // Every write is of whole blocks, the last one of a pass included; the bars count the
    // file's own bytes, so that they reach 3 x size.
    const size_t bufferBytes = run::BatchBufferBytes(size);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferBytes]);
    run::BatchSize batch;
    int64_t all = 0;
    // Plain data must not survive in the file's blocks: the passes always run to the end,
    // whatever CancelFlag says (a batch that was asked to stop stops between files).
    for (uint8_t pattern : PassBytes) {
        run::ProcessMessages();
        std::memset(buffer.get(), pattern, bufferBytes);
        if (int e = fl::Seek(fd, 0, SEEK_SET); e != 0) return e;
        int64_t written = 0;
        while (written < size) {
            run::ProcessMessages();
            touched = true;
            const int64_t blocks = std::min(int64_t(batch.Bytes() / run::BlockSize), BlocksOf(size - written));
            auto start = std::chrono::steady_clock::now();
            if (int e = fl::WriteAll(fd, buffer.get(), size_t(blocks) * run::BlockSize); e != 0) {
                if (overwrite == 0) overwrite = e;
                break;  // this pass ends; its flush and the next passes follow
            }
            // The disk writes this pass while the next batches go to the cache; the pass's last
            // batch is left to the flush that ends the pass.
            if (written + blocks * int64_t(run::BlockSize) < size) fl::StartWriteback(fd);
            batch.Adapt(std::chrono::steady_clock::now() - start);
            for (int64_t b = 0; b < blocks; ++b) {
                const int64_t own = std::min(int64_t(run::BlockSize), size - written);
                written += int64_t(run::BlockSize);
                all += own;
                run::ProcessMessages();
                run::Advance(FileBar, own);
                run::Advance(TotalBar, own);
                run::TaskbarProgress(all, 3 * size);
                run::ProcessMessages();
            }
        }
        // The pass's pattern is on the disk before the next pass (or the removal) starts.
        if (int e = fl::Fsync(fd); e != 0 && overwrite == 0) overwrite = e;
    }
    return 0;
}

}  // namespace

int WipeFileReporting(const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar, Label* WipeLabel,
                      bool& touched) {
    touched = false;
    const std::string path = LongPathPrefix + FileName;
    const bool listed = FileBar && WipeLabel;
    fl::FileHandle file;
    int overwrite = 0;      // the first failed overwrite write, flush or close
    bool keepFile = false;  // someone holds the file: it stays where it is

    auto wipe = [&]() -> int {
        if (WipeLabel) WipeLabel->SetCaption(run::Caption(59, FileNamePart(FileName), "..."));
        run::ProcessMessages();
        if (FileBar) FileBar->SetPosition(0);

        // A symbolic link is removed itself; what it points to is never opened.
        fl::EntryInfo info;
        if (fl::GetEntryInfo(path, info) == 0 && info.IsSymlink) {
            touched = true;
            return DeleteListed(FileName, listed);
        }
        fl::ResetAttributes(path);
        if (int e = fl::OpenReadWrite(path, file.ref()); e != 0) {
            keepFile = e == EBUSY;
            return e;
        }
        int64_t size = 0;
        uint64_t links = 1;
        if (int e = fl::FstatSize(file.get(), size); e != 0) return e;
        if (int e = fl::LinkCount(file.get(), links); e != 0) return e;
        if (links > 1) {
            // Overwriting would destroy the data under the file's other names.
            file.close(false);
            touched = true;
            return DeleteListed(FileName, listed);
        }
        if (int e = OverwritePasses(file.get(), size, FileBar, TotalBar, touched, overwrite)) return e;
        if (int e = file.close(true); e != 0 && overwrite == 0) overwrite = e;
        touched = true;
        int e = DeleteListed(FileName, listed);
        return e != 0 ? e : overwrite;
    };

    int code = 0;
    try {
        code = wipe();
    } catch (...) {
        // A hook that failed stops the wipe; the final part still runs.
        code = overwrite;
    }
    // The final part: whatever happened above, a file that is not held is removed.
    file.close(false);
    if (!keepFile && fl::FileExists(path)) {
        touched = true;
        fl::DeleteFile(path);
    }
    return code;
}

int WipeFile(const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar, Label* WipeLabel) {
    bool touched = false;
    return WipeFileReporting(FileName, FileBar, TotalBar, WipeLabel, touched);
}

namespace {

// The passes over the open file fd (own describes it) through a second, writable descriptor
// of the same file; 0 or the errno of the reopening, an overwrite write or flush.
int OverwriteOpenFile(int fd, const fl::EntryInfo& own, const std::string& FileName, ProgressBar* FileBar,
                      ProgressBar* TotalBar) {
    fl::FileHandle file;
    int code = fl::ReopenForWriting(fd, LongPathPrefix + FileName, file.ref());
    if (code != 0) return code;
    int overwrite = 0;
    bool touched = false;
    try {
        if (FileBar) FileBar->SetPosition(0);
        code = OverwritePasses(file.get(), own.Size, FileBar, TotalBar, touched, overwrite);
    } catch (...) {
        // A hook that failed stops the passes; the name is still dealt with below.
        code = EIO;
    }
    if (int e = file.close(true); e != 0 && overwrite == 0) overwrite = e;
    return code != 0 ? code : overwrite;
}

// Removes a name only while it leads to the file own describes; a failed removal is tried once
// more, as the wipe's final part does. Another program that puts a file under the name between
// the look-up and the removal is the one gap a removal by name leaves.
int RemoveWhileItLeadsHere(const fl::EntryInfo& own, const std::function<int(fl::EntryInfo&)>& look,
                           const std::function<int()>& remove, bool& removed, int code) {
    auto leadsHere = [&] {
        fl::EntryInfo named;
        return look(named) == 0 && named.IsRegular && named.Device == own.Device && named.Inode == own.Inode;
    };
    if (!leadsHere()) return code;
    int e = remove();
    if (e != 0 && leadsHere() && remove() != 0) return code != 0 ? code : e;
    removed = true;
    return code != 0 ? code : e;
}

}  // namespace

int WipeOpenFile(int fd, const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar, bool& removed) {
    removed = false;
    fl::EntryInfo own;
    if (int e = fl::GetOpenFileInfo(fd, own)) return e;
    const int code = OverwriteOpenFile(fd, own, FileName, FileBar, TotalBar);
    return RemoveWhileItLeadsHere(
        own, [&](fl::EntryInfo& named) { return fl::GetEntryInfo(LongPathPrefix + FileName, named); },
        [&] { return fl::DeleteFile(LongPathPrefix + FileName); }, removed, code);
}

int WipeOpenFileIn(int folder, int fd, const std::string& name, const std::string& FileName, bool& removed) {
    removed = false;
    fl::EntryInfo own;
    if (int e = fl::GetOpenFileInfo(fd, own)) return e;
    const int code = OverwriteOpenFile(fd, own, FileName, nullptr, nullptr);
    return RemoveWhileItLeadsHere(
        own, [&](fl::EntryInfo& named) { return fl::GetEntryInfoAt(folder, name, named); },
        [&] { return fl::DeleteAt(folder, name); }, removed, code);
}

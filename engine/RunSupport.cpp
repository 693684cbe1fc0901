#include "engine/RunSupport.h"

#include <cerrno>
#include <cstdio>

#include "engine/FileHelpers.h"
#include "engine/Naming.h"
#include "engine/Random.h"
#include "engine/Wipe.h"
#include "platform/file/engine.h"

namespace run {

void ProcessMessages() {
    auto& hook = EngineHooks().ProcessMessages;
    if (hook) hook();
}

std::string StatusText(int n) {
    auto& hook = EngineHooks().StatusText;
    return hook ? hook(n) : std::string();
}

void TaskbarProgress(int64_t done, int64_t total) {
    if (CommandLineFile.empty()) return;
    auto& hook = EngineHooks().SetTaskbarProgress;
    if (hook) hook(done, total);
}

void AddFileToList(const std::string& fullPath) {
    auto& hook = EngineHooks().AddFileToList;
    if (hook) hook(fullPath);
}

void RemoveFileFromList(const std::string& fullPath) {
    auto& hook = EngineHooks().RemoveFileFromList;
    if (hook) hook(fullPath);
}

void ProcessMessagesQuietly() {
    try {
        ProcessMessages();
    } catch (...) {
    }
}

std::string Caption(int n, const std::string& name, const char* suffix) {
    return StatusText(n) + " \"" + name + "\"" + suffix;
}

int CreateOutput(const std::string& FileName, bool InPlace, std::string& Target, std::string& Output,
                 fl::FileHandle& out) {
    if (!InPlace) {
        // Each failed try leaves one more name taken, so this ends within 10001 tries.
        for (;;) {
            if (Target.empty()) return EEXIST;
            int e = fl::CreateNew(LongPathPrefix + Target, out.ref(), 0600);
            if (e == 0) {
                Output = Target;
                return 0;
            }
            if (e != EEXIST) return e;
            std::string next = MakeTargetName(FileName, false);
            if (next == Target) return e;  // the name is a folder or other entry: no file goes there
            Target = next;
        }
    }
    std::string folder = RemoveBackslash(WorkFolder);
    if (folder.empty()) return ENOENT;
    if (int e = fl::CheckPrivateFolder(folder)) return e;
    Output = AddBackslash(WorkFolder) + FileNamePart(Target);
    int e = fl::CreateNew(LongPathPrefix + Output, out.ref(), 0600);
    if (e != EEXIST) return e;
    // A work file of an earlier run may hold the only copy of its result: never reuse it.
    return fl::CreateTemp(folder, FileNamePart(Target) + ".", Output, out.ref());
}

int RemoveOwnOutput(const std::string& Output, ProgressBar* FileBar, ProgressBar* TotalBar, Label* WipeLabel,
                    int code) {
    if (Output.empty() || !fl::FileExists(LongPathPrefix + Output)) return code;
    int e = WipeFile(Output, FileBar, TotalBar, WipeLabel);
    return e != 0 ? e : code;
}

namespace {

// Brings the work file to a new hidden name in the folder of FileName.
int MoveBeside(const std::string& FileName, const std::string& Work, std::string& Temp) {
    std::string folder = fl::FolderOf(FileName);
    int e = EEXIST;
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), ".%02x%02x%02x%02x", RandomByte(), RandomByte(), RandomByte(),
                      RandomByte());
        Temp = AddBackslash(folder) + "." + FileNamePart(FileName) + suffix + ".part";
        e = fl::MoveFile(LongPathPrefix + Work, LongPathPrefix + Temp);
    }
    if (e != 0) {
        Temp.clear();
        return e;
    }
    return fl::FsyncFolder(LongPathPrefix + folder);
}

}  // namespace

int ReplaceSource(const std::string& FileName, const std::string& Work, ProgressBar* FileBar,
                  ProgressBar* TotalBar, Label* WipeLabel, std::string& ResultName) {
    ResultName.clear();
    std::string temp;
    if (int e = MoveBeside(FileName, Work, temp); e != 0) {
        // The source is untouched: the copy goes, wherever it is now.
        RemoveOwnOutput(temp.empty() ? Work : temp, nullptr, nullptr, nullptr, 0);
        return e;
    }
    bool touched = false;
    int code = WipeFileReporting(FileName, FileBar, TotalBar, WipeLabel, touched);
    if (fl::EntryExists(LongPathPrefix + FileName)) {
        if (!touched) {
            // The wipe could not start (the file is held, for example): the source stays whole.
            RemoveOwnOutput(temp, nullptr, nullptr, nullptr, 0);
            return code != 0 ? code : EEXIST;
        }
        // The source is damaged and still there: the complete result keeps its own name.
        ResultName = temp;
        return code != 0 ? code : EEXIST;
    }
    if (int e = fl::MoveFile(LongPathPrefix + temp, LongPathPrefix + FileName); e != 0) {
        ResultName = temp;
        return e;
    }
    ResultName = FileName;
    if (int e = fl::FsyncFolder(LongPathPrefix + fl::FolderOf(FileName)); e != 0) return e;
    return code;
}

int CompleteRun(bool complete, int code, const std::string& FileName, const std::string& Target,
                const std::string& Output, bool InPlace, ProgressBar* FileBar, ProgressBar* TotalBar,
                Label* WipeLabel, std::string& ResultName) {
    ResultName.clear();
    if (CancelFlag == 1) return RemoveOwnOutput(Output, FileBar, TotalBar, WipeLabel, code);
    if (!complete) return RemoveOwnOutput(Output, FileBar, TotalBar, WipeLabel, code != 0 ? code : ECANCELED);
    if (!InPlace) {
        ResultName = Target;
        return 0;
    }
    return ReplaceSource(FileName, Output, FileBar, TotalBar, WipeLabel, ResultName);
}

}  // namespace run

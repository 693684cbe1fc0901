#include "engine/Encode.h"

#include <cerrno>

#include "engine/BlockBatches.h"
#include "engine/Cipher.h"
#include "engine/FileHelpers.h"
#include "engine/KeyCheck.h"
#include "engine/Keys.h"
#include "engine/Naming.h"
#include "engine/ProtectedFile.h"
#include "engine/RunSupport.h"

int EncodeFile(std::string& ResultName, const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar,
               Label* TitleLabel, Label* ActionLabel, Label* NameLabel, bool InPlace) {
    ResultName.clear();
    if (Sha4Key.empty()) return EINVAL;

    std::string Target = MakeTargetName(FileName, InPlace);
    std::string Output;  // the file this run created (the work file in place)
    run::RunSource source;
    fl::FileHandle output;
    TCipherState cipher;
    int code = 0;
    bool complete = false;

    auto pass = [&]() -> int {
        if (FileBar) {
            FileBar->SetMin(0);
            FileBar->SetPosition(0);
        }
        if (TitleLabel) TitleLabel->SetCaption(run::StatusText(28));
        if (ActionLabel) ActionLabel->SetCaption(run::Caption(29, FileNamePart(FileName), "..."));
        if (NameLabel) NameLabel->SetCaption(run::Caption(30, FileNamePart(Target), ""));
        run::ProcessMessages();

        fl::ResetAttributes(LongPathPrefix + FileName);
        // The source is opened once; in place, the replacement acts only on this file, and a
        // source with other names is refused before any output exists.
        if (int e = source.Open(FileName)) return e;
        if (InPlace)
            if (int e = source.CheckName(FileName)) return e;
        const int64_t size = source.Start.Size;
        if (FileBar) FileBar->SetMax(size);
        run::ProcessMessages();

        if (int e = run::CreateOutput(FileName, InPlace, Target, Output, output)) return e;
        uint8_t header[ProtectedHeaderLength];
        int m = BuildProtectedHeader(header, TimestampHumanToUnix(NowAsDateTime(), true));
        // Files of this program carry a check of their key (without one they still decode),
        // unless the caller withholds it (KeyCheckWithheld).
        if (KeyCheckWanted()) WriteKeyCheck(header + FileSignatureLength, Sha4Key);
        if (int e = fl::WriteAll(output.get(), header, FileSignatureLength)) return e;
        if (int e = fl::WriteAll(output.get(), header + FileSignatureLength, HeaderBlockLength)) return e;
        cipher.SetUp(Sha4Key, Sha4Seed, m);

        int64_t processed = 0;
        auto blockStep = [&](uint8_t* data, size_t n) {
            run::ProcessMessages();
            processed += int64_t(n);
            run::ProcessMessages();
            cipher.EncodeBlock(data, n);
            run::Advance(FileBar, int64_t(n));
            run::Advance(TotalBar, int64_t(n));
            run::TaskbarProgress(processed, size);
            run::ProcessMessages();
            return CancelFlag != 1;
        };
        // The first block is shorter by the header, so that every later write starts on a
        // block boundary of the output. In place, the pages of the result go to the disk while
        // it is written.
        bool stopped = false;
        int transfer = run::TransferBlocks(source.File.get(), output.get(), size, run::BlockSize - ProtectedHeaderLength,
                                           InPlace, blockStep, stopped);
        if (transfer != 0 || stopped) return transfer;
        // A result in place is flushed once, by the replacement, right before it takes the name.
        if (int e = output.close(true)) return e;
        complete = true;
        return 0;
    };

    try {
        code = pass();
    } catch (...) {
        // A hook that failed ends the pass as a failure would.
        complete = false;
    }
    output.close(false);

    code = run::CompleteRun(complete, code, FileName, source, Target, Output, InPlace, FileBar, TotalBar,
                            TitleLabel ? TitleLabel : ActionLabel, ResultName);
    source.File.close(false);
    if (!ResultName.empty() && (!InPlace || ResultName == FileName)) {
        try {
            run::AddFileToList(ResultName);
        } catch (...) {
        }
    }
    return code;
}

#include "engine/Decode.h"

#include <cerrno>
#include <cstring>

#include "engine/BlockBatches.h"
#include "engine/Cipher.h"
#include "engine/FileHelpers.h"
#include "engine/KeyCheck.h"
#include "engine/Keys.h"
#include "engine/Naming.h"
#include "engine/ProtectedFile.h"
#include "engine/RunSupport.h"

int DecodeFile(std::string& ResultName, const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar,
               Label* TitleLabel, Label* ActionLabel, Label* NameLabel, bool InPlace) {
    (void)NameLabel;
    ResultName.clear();
    if (CancelFlag == 1) return 0;
    bool isProtected = false;
    if (int e = ProbeProtectedFile(FileName, isProtected); e != 0 || !isProtected) return e;

    std::string Target = MakeTargetName(FileName, InPlace);
    std::string Output;  // the file this run created (the work file in place)
    run::RunSource source;
    fl::FileHandle output;
    int code = 0;
    bool complete = false;

    auto pass = [&]() -> int {
        if (FileBar) {
            FileBar->SetMin(0);
            FileBar->SetPosition(0);
        }
        if (ActionLabel) ActionLabel->SetCaption(run::Caption(52, FileNamePart(FileName), "..."));
        if (TitleLabel) TitleLabel->SetCaption(run::StatusText(27));
        run::ProcessMessages();

        // The source is opened once; in place, the replacement acts only on this file, and a
        // source with other names is refused before any output exists.
        if (int e = source.Open(FileName)) return e;
        if (InPlace)
            if (int e = source.CheckName(FileName)) return e;
        const int64_t size = source.Start.Size;
        if (size < ProtectedHeaderLength) return ENODATA;
        if (FileBar) FileBar->SetMax(size);

        // The kind and the start value come from this one read of the header, before any
        // output exists; a file that carries a key check is not decoded with a key it refuses.
        DecodeStart start;
        if (int e = ReadDecodeStart(source.File.get(), false, start)) return e;
        // Only a run that goes on touches the file's attributes.
        fl::ResetAttributes(LongPathPrefix + FileName);
        if (InPlace)
            if (int e = source.AcceptAttributeReset()) return e;

        if (int e = run::CreateOutput(FileName, InPlace, Target, Output, output)) return e;
        if (FileBar) FileBar->SetPosition(ProtectedHeaderLength);
        run::Advance(TotalBar, ProtectedHeaderLength);
        run::ProcessMessages();
        // In place, the pages of the result go to the disk while it is written.
        bool stopped = false;
        if (int e = DecodeContents(source.File.get(), size, start, output.get(), FileBar, TotalBar, InPlace, stopped);
            e != 0 || stopped)
            return e;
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
    if (FileBar) FileBar->SetPosition(0);
    run::ProcessMessagesQuietly();
    return code;
}

int ReadDecodeStart(int in, bool signature, DecodeStart& start) {
    start = DecodeStart{};
    uint8_t head[ProtectedHeaderLength];
    if (int e = fl::Seek(in, 0, SEEK_SET)) return e;
    if (int e = fl::ReadAll(in, head, sizeof(head))) return e;
    if (signature && std::memcmp(head, FileSignature, FileSignatureLength) != 0) return EINVAL;
    const uint8_t* block = head + FileSignatureLength;
    CurrentKeyOfKind(KindOfHeaderBlock(block), start.Key, start.Seed);
    if (!start.Key || start.Key->empty()) return EINVAL;
    if (TestKeyCheck(block, *start.Key) == KeyCheckResult::WrongKey) return WrongKeyCode;
    start.StartValue = StartValueOfHeaderBlock(block);
    return 0;
}

int DecodeContents(int in, int64_t size, const DecodeStart& start, int out, ProgressBar* FileBar,
                   ProgressBar* TotalBar, bool writeback, bool& stopped) {
    stopped = false;
    if (!start.Key) return EINVAL;
    if (int e = fl::Seek(in, ProtectedHeaderLength, SEEK_SET)) return e;
    TCipherState cipher;
    cipher.SetUp(*start.Key, start.Seed, start.StartValue);

    int64_t processed = ProtectedHeaderLength;
    auto blockStep = [&](uint8_t* data, size_t n) {
        run::ProcessMessages();
        processed += int64_t(n);
        cipher.DecodeBlock(data, n);
        run::Advance(FileBar, int64_t(n));
        run::Advance(TotalBar, int64_t(n));
        run::ProcessMessages();
        run::TaskbarProgress(processed, size);
        // The cancel test of the next block, with the events before it.
        run::ProcessMessages();
        return CancelFlag != 1;
    };
    if (processed >= size) return 0;
    run::ProcessMessages();
    if (CancelFlag == 1) {
        stopped = true;
        return 0;
    }
    return run::TransferBlocks(in, out, size - processed, run::BlockSize, writeback, blockStep, stopped);
}

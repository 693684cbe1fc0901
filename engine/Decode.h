#pragma once
// Turns one protected file back into its plain file, beside the source under the first free
// numbered name or in place of the source. The key of the file's kind comes from the key set.
#include <cstdint>
#include <string>

#include "engine/Hooks.h"

// Returns 0 after success, else the errno of the step that failed (when the run does not
// start: 0 if CancelFlag is raised or the file is not a protected file, else the errno of
// the recogniser's open or read). A file that carries a key check (engine/KeyCheck.h) and
// refuses the key of its kind gives WrongKeyCode before any output exists. ResultName is
// empty unless the plain output is complete. In place, once the complete result has taken the
// source's name it is that name, also when a later step (the folder's flush, the wipe of the
// old content) fails; the code then is that failure's.
int DecodeFile(std::string& ResultName, const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar,
               Label* TitleLabel, Label* ActionLabel, Label* NameLabel, bool InPlace);

// The key and start value that decode a protected file, from its header.
struct DecodeStart {
    const std::u16string* Key = nullptr;
    int Seed = 0;
    int StartValue = 0;
};
// Reads the header of the protected file open as in and takes the key of its kind from the key
// set. Nothing is written. EINVAL when the header does not start with the signature (only
// tested with signature) or the key set holds no key of that kind; WrongKeyCode when the
// file's key check refuses the key.
int ReadDecodeStart(int in, bool signature, DecodeStart& start);
// Writes the plain contents of the protected file open as in (size bytes in all, the header
// included) to out at its current position, block by block with the events, the cancel test
// and the progress of a decode run (FileBar and TotalBar advance by the contents, the taskbar
// in open-in-place mode). A cancel ends it with stopped = true. With writeback the output's
// pages go to the disk as they are written. Returns 0 or the code of the read or write that
// failed; out is neither flushed nor closed.
int DecodeContents(int in, int64_t size, const DecodeStart& start, int out, ProgressBar* FileBar,
                   ProgressBar* TotalBar, bool writeback, bool& stopped);

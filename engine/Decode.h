#pragma once
// Turns one protected file back into its plain file, beside the source under the first free
// numbered name or in place of the source. The key of the file's kind comes from the key set.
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

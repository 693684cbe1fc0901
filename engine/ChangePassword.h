#pragma once
// Gives one protected file a new password: decoded with the old key of its own kind and
// encoded again as a "SHA4" file with the new keys, all in a private folder of the work
// folder; the complete new file then replaces the old one in place (see run::ReplaceSource),
// so the file's own name never holds its plain content.
#include <string>

#include "engine/Hooks.h"

// The current key slots hold the new password's keys, OldMd5Key and its fellows the old
// password's; the current slots hold the new keys again on return. The private folder is
// recorded in the journal before it is made and wiped with everything in it at the end.
// Returns 0 or the errno of the step that failed; cancelled is set when CancelFlag stopped the
// change (the file then is as it was). A file that is no longer protected is passed over
// (result 0). FileBar, TotalBar and ActionLabel show the progress as the runs' own.
// keptAt (when given) receives where the new file was kept when another file took the name
// during the replacement (run::KeptBesideCode).
int ChangeFilePassword(const std::string& file, ProgressBar* FileBar, ProgressBar* TotalBar, Label* ActionLabel,
                       bool& cancelled, std::string* keptAt = nullptr);

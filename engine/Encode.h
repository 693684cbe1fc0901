#pragma once
// Makes one protected file of kind "SHA4" out of a plain file, beside the source under the
// first free numbered name or in place of the source. Its header carries the check of
// Sha4Key (engine/KeyCheck.h) unless a KeyCheckWithheld lives.
#include <string>

#include "engine/Hooks.h"

// Returns 0 after success, else the errno of the step that failed. ResultName receives the
// output's name: empty when the run was cancelled or failed (its own output is then removed)
// and, in place, whenever the source was not replaced. In place, once the complete result has
// taken the source's name it is that name, also when a later step (the folder's flush, the wipe of
// the old content) fails; the code then is that failure's.
int EncodeFile(std::string& ResultName, const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar,
               Label* TitleLabel, Label* ActionLabel, Label* NameLabel, bool InPlace);

#pragma once
// Pieces shared by the encode, decode and wipe runs: safe calls of the hooks, progress
// steps, the creation of a run's output and the in-place replacement of a source.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Hooks.h"
#include "platform/file/FileLayer.h"

namespace run {

constexpr size_t BlockSize = 32768;

// The hooks; an unbound hook does nothing. They may throw what the bound function throws.
void ProcessMessages();
std::string StatusText(int n);
void TaskbarProgress(int64_t done, int64_t total);  // only in open-in-place mode
void AddFileToList(const std::string& fullPath);
void RemoveFileFromList(const std::string& fullPath);
// ProcessMessages for the completions, where nothing may escape.
void ProcessMessagesQuietly();

inline void Advance(ProgressBar* bar, int64_t by) {
    if (bar) bar->SetPosition(bar->Position() + by);
}

// Label text: status text n, a blank, the name in double quotes, then suffix.
std::string Caption(int n, const std::string& name, const char* suffix);

// Records an entry in this process's journal in WorkFolder (see fl::JournalRecord).
int RecordInJournal(char kind, const std::vector<std::string>& fields, uint64_t& id);

// Makes a new private folder (0700) parent/prefix + random hex, recorded in the journal
// before it is made with the entry kind and the fields that fields(folder) gives.
int MakeRecordedFolder(const std::string& parent, const std::string& prefix, char kind,
                       const std::function<std::vector<std::string>(const std::string&)>& fields,
                       std::string& folder, uint64_t& id);

// Creates the output of a run as a new file (0600) and opens it exclusively.
// Beside: Target is the first free numbered name; a name that appears before the create
// moves the run on to the next free one; EEXIST when none is free. In place: the work file
// is made in WorkFolder (a private folder of this user) under Target's file name, or under
// that name with a unique suffix when it is taken; it is recorded in the journal before it is
// made. Output receives the name created.
int CreateOutput(const std::string& FileName, bool InPlace, std::string& Target, std::string& Output,
                 fl::FileHandle& out);

// Puts the complete, fsynced file Work in the place of FileName, so that FileName holds the
// original or the complete result at every instant: Work is brought to a hidden name beside
// FileName (and the folder fsynced), the two names are exchanged in one step (where the file
// system cannot, FileName gets a second hidden name and Work's is renamed over it), the folder
// is fsynced, and only then the old content is wiped under its hidden name. The result keeps
// FileName's permission bits. Every step is recorded in the journal first. On success
// ResultName = FileName; a failure before the exchange removes Work and leaves FileName as it
// was (ResultName empty); a failure of the old content's wipe is reported with ResultName set.
int ReplaceSource(const std::string& FileName, const std::string& Work, ProgressBar* FileBar,
                  ProgressBar* TotalBar, Label* WipeLabel, std::string& ResultName);

// The completion of an encode or decode pass: a cancelled or incomplete run removes its own
// output (a pass that ended without a code gets ECANCELED); a complete run beside gives
// ResultName = Target; a complete run in place replaces the source. Returns the run's code.
int CompleteRun(bool complete, int code, const std::string& FileName, const std::string& Target,
                const std::string& Output, bool InPlace, ProgressBar* FileBar, ProgressBar* TotalBar,
                Label* WipeLabel, std::string& ResultName);

// Removes an output that a run created itself (overwritten first, as every removed output
// is); keeps code when the removal succeeds, else returns the removal's code.
int RemoveOwnOutput(const std::string& Output, ProgressBar* FileBar, ProgressBar* TotalBar, Label* WipeLabel,
                    int code);

}  // namespace run

#pragma once
// Pieces shared by the encode, decode and wipe runs: safe calls of the hooks, progress
// steps, the creation of a run's output and the in-place replacement of a source.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Hooks.h"
#include "platform/file/FileLayer.h"

namespace run {

constexpr size_t BlockSize = 32768;

// Codes of the checks of a run in place (values no file call gives on a local file system).
// The name no longer leads to the file the run read, or that file was changed meanwhile.
constexpr int ChangedDuringRunCode = EREMCHG;
// The source has more than one name: its content would stay readable under the others.
constexpr int OtherNamesCode = ENOTUNIQ;
// Another file took the source's name during the replacement and keeps it; the run's content
// is kept, protected, beside it under the name the run's ResultName gives.
constexpr int KeptBesideCode = EBADE;
// The language table entry that tells of one of these codes (after the file's quoted name);
// -1 for any other code.
int MessageEntryOf(int code);

// The source of a run in place, opened once at the start and held open to the end: the
// replacement acts only on this file.
struct RunSource {
    fl::FileHandle File;
    fl::EntryInfo Start;  // the open file as the run read it

    // Opens path for reading (exclusively) and takes Start.
    int Open(const std::string& path);
    // Takes Start from the descriptor anew after the run's own attribute reset, which changes
    // only the change time; ChangedDuringRunCode when size or modification time moved.
    int AcceptAttributeReset();
    // 0 when path leads to this very file (device and inode), the file is unchanged since
    // Start (size, modification and change times) and has no other name; else
    // ChangedDuringRunCode or OtherNamesCode.
    int CheckName(const std::string& path) const;
    // "device.inode:size:modified:changed" of Start, to compare with a later Open.
    std::string Stamp() const;
};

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

// name, where the numbered names that a run writing beside a file of that name in folder may
// give (up to "(10000)" more) keep within the file system's name limit; else the short "vc".
// For the private copies of the runs that work beside a copy of a file.
std::string RoomyName(const std::string& folder, const std::string& name);

// fields with the device and inode of made (a file or folder) added; as they are when it is
// not there.
std::vector<std::string> WithIdentity(std::vector<std::string> fields, const std::string& made);
// Records the entry id (kind, fields) again with the device and inode of made, the name it
// records, once that was made.
void AmendWithIdentity(char kind, const std::vector<std::string>& fields, const std::string& made, uint64_t id);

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

// Puts the complete file Work in the place of FileName, whose file source holds open since the
// run read it. Only the file source describes is ever replaced, and only by the file the run
// wrote:
// - FileName must still lead to that same unchanged file with no other name (CheckName),
//   else ChangedDuringRunCode or OtherNamesCode, Work is removed and nothing else changes;
// - Work is held through its own folder (the user's private folder) and, for a work file of
//   this run's CreateOutput, must be the very file made (device and inode from its descriptor),
//   else ChangedDuringRunCode and nothing under Work's name is touched. It is fsynced and given
//   the source's permission bits through that descriptor, and brought to a hidden name beside
//   FileName out of its held folder (across file systems: copied from the descriptor, the work
//   file then wiped through it); the work folder is fsynced before the work file's entry goes,
//   the source's folder before the step;
// - the check of FileName is made once more, and the result takes the name in one of three
//   ways, each its own function, chosen by what the file system refuses:
//   * ExchangeWay (renameat2 RENAME_EXCHANGE): the two names trade places in one step. FileName
//     holds the original or the complete result at every instant.
//   * LinkWay (no exchange): FileName gets a second hidden name, then the hidden result is
//     renamed over FileName in one step. FileName holds the original or the complete result at
//     every instant.
//   * MoveWay (no exchange, no hard links: FAT, exFAT): the source is renamed to its hidden
//     name, then the result onto FileName. Between the two moves FileName holds nothing; a
//     crash there leaves the original and the result under their recorded hidden names, and the
//     next start's recovery puts the result back under the free name (also after the disk was
//     mounted again, by the fingerprints recorded). Another file that takes FileName in that
//     gap keeps it (also when the run ended before the following steps: the next start does
//     them): the protected one of the two (the result of an encode or a
//     password change, the original of a decode) is moved to the first free numbered name beside
//     FileName and fsynced there, the other one (the plain one) is then wiped, and the run fails
//     with KeptBesideCode and ResultName = where the protected one is (its hidden name when no
//     numbered name could be had). No plain content of an encode is left behind.
//   Right before a step gives the hidden result FileName, the hidden name must still lead to the
//   result; right after, FileName must lead to the result and the hidden name to the source,
//   else the step is undone (ChangedDuringRunCode);
// - the folder is fsynced, and the old content is wiped through source's descriptor; its
//   hidden name goes only while it still leads to that file (ChangedDuringRunCode otherwise).
// Hidden names never exceed the file system's name limit. Every name is recorded in the journal
// first (with the source's and the result's inodes, and on a file system that gives its files
// new numbers at each mount (RenumbersFiles) also with their fingerprints). On success ResultName = FileName; a
// failure before the step removes Work and leaves FileName as it was (ResultName empty); a
// failure after it is reported with ResultName set. beforeStep (when set) is called with the
// hidden result's name once the result stands complete beside FileName, right before the step;
// a code from it fails the run before the step.
int ReplaceSource(const std::string& FileName, RunSource& source, const std::string& Work, ProgressBar* FileBar,
                  ProgressBar* TotalBar, Label* WipeLabel, std::string& ResultName,
                  const std::function<int(const std::string&)>& beforeStep = {});

// Wipes the file under path only when path leads to the file identity describes (device and
// inode); true when no such file is left under path.
bool WipeIfItIs(const std::string& path, const fl::EntryInfo& identity);
// Both describe one regular file (device and inode); inode 0, which no file has, matches nothing.
bool SameFile(const fl::EntryInfo& a, const fl::EntryInfo& b);
// info describes a folder of this user's own, closed to group and others.
bool OwnPrivateFolder(const fl::EntryInfo& info);
// Whether path leads to the regular file identity describes.
bool LeadsTo(const std::string& path, const fl::EntryInfo& identity);

// The completion of an encode or decode pass: a cancelled or incomplete run removes its own
// output (a pass that ended without a code gets ECANCELED; in place, a source that changed
// meanwhile gives ChangedDuringRunCode); a complete run beside gives ResultName = Target; a
// complete run in place replaces the source. Returns the run's code.
int CompleteRun(bool complete, int code, const std::string& FileName, RunSource& source, const std::string& Target,
                const std::string& Output, bool InPlace, ProgressBar* FileBar, ProgressBar* TotalBar,
                Label* WipeLabel, std::string& ResultName);

// Copies the open file src (from its current position) into dst and closes dst; TotalBar
// advances by the bytes copied. isProtected tells whether the copy is a protected file.
int CopyProtectedFile(int src, fl::FileHandle& dst, ProgressBar* TotalBar, bool& isProtected);

// Removes an output that a run created itself (overwritten first, as every removed output
// is); keeps code when the removal succeeds, else returns the removal's code.
int RemoveOwnOutput(const std::string& Output, ProgressBar* FileBar, ProgressBar* TotalBar, Label* WipeLabel,
                    int code);

}  // namespace run

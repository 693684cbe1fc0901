#pragma once
// The start-up recovery: replays the journals that ended runs left in the work folder, so that
// after a crash no plain copy remains and the file's own name holds a whole file (the cases
// where it cannot are those RecoverWorkFolder names).
#include <cstdint>
#include <string>
#include <vector>

// An open-in-place copy, recorded in this process's journal (Id). The recovery hands out the
// copies of runs that ended while their copy was open, recorded again in this process's
// journal, so that they are found again if this run ends before they are settled.
struct InPlaceCopy {
    uint64_t Id = 0;
    std::string Copy;           // the plain copy
    std::string ProtectedFile;  // the protected file it was decoded from
    std::string Folder;         // the private folder that holds the copy
    bool Changed = false;       // the copy differs from what was decoded
    std::string SourceStamp;    // the protected file as it was read (run::RunSource::Stamp)
};

// The fields of an open-in-place entry; stamp describes the copy as it was decoded,
// sourceStamp the protected file as it was read. givenTo (FileStamp) marks an entry recorded
// right before the copy's content was given to the protected file: the result that then holds
// the protected file's name.
std::vector<std::string> OpenCopyFields(const std::string& copy, const std::string& protectedFile,
                                        const std::string& folder, const std::string& stamp,
                                        const std::string& sourceStamp = {}, const std::string& givenTo = {});
// A description of a file's state (size, time, inode) to compare later; empty when it is missing.
std::string FileStamp(const std::string& path);

// Replays every journal of an ended run in workFolder (journals of live runs are left alone):
// - temporaries and private folders of temporaries are wiped;
// - an in-place replacement is finished by the files it recorded: a hidden result is put back
//   under the source's name only when the name holds nothing, else wiped; the source's old
//   content under a hidden name is wiped (never put back; a second name of it while the name
//   still leads to it just goes); files the entry does not describe are left alone, and a name
//   that holds anything but a regular file keeps the entry for the next start. What the name
//   then holds, by the way the run took: after an exchange or a second name (the name held the
//   original or the complete result at every instant) what it held at the crash; after the
//   moves of a file system without either, cut between them (the name empty), the complete
//   result; but when the hidden result is gone by then (removed by the user), nothing. When
//   another file took the name while the original and the result both stood under their
//   hidden names, that file keeps it, the protected one of the two (the result, or the
//   original of a decode) is put under the first free numbered name beside it and is on the
//   disk there before the plain one is wiped;
// - files are told by the device and inode numbers recorded; an entry recorded on a file
//   system that gives its files new numbers at each mount (FAT, exFAT, FUSE) also holds the
//   fingerprints of the original and the result, and there those tell the files instead (a
//   file whose wipe was cut short, the only other one left under the entry's hidden names
//   while the name holds a file, is wiped to the end); a temporary's or work file's recorded
//   numbers count there only as its name does (the entry is recorded while the file is empty);
// - open-in-place copies are handed to the caller in copies (null: they stay recorded).
// Only names that a journal entry records (and the numbered name a kept file goes to) are ever
// touched. Also makes workFolder the file layer's journal folder. Returns 0, or the errno of
// the first step that failed (its entry then stays for the next start).
int RecoverWorkFolder(const std::string& workFolder, std::vector<InPlaceCopy>* copies);

// Wipes every file of a private folder of temporaries and removes the folder; true when it is
// gone. A folder that is not this user's own and private is left alone.
bool WipeFolderOfTemporaries(const std::string& folder);

#pragma once
// The plain copy of the open-in-place mode: decoded into a private folder of its own on
// memory-backed storage, under the protected file's own name, recorded in the journal for as
// long as it exists, and protected back into its file only by a replacement in place.
#include <string>

#include "engine/Recovery.h"

// The folder that holds the private folders of the copies (and the open-in-place locks):
// $XDG_RUNTIME_DIR/veltrocase (made 0700 when missing; by the runtime folder's resolved path)
// where $XDG_RUNTIME_DIR is an absolute path and both it and the folder made in it are private
// folders of this user (not links, closed to others) that no one else can reach into on the
// way (fl::CheckTrustedFolder), else the work folder when that is one. Empty when neither can
// be used; refusal (when given) then says why each was refused.
std::string InPlaceCopyBase(std::string* refusal = nullptr);
// $XDG_RUNTIME_DIR/veltrocase (by the runtime folder's resolved path) where $XDG_RUNTIME_DIR is
// an existing absolute folder, else empty; nothing is made. The recovery takes copy folders
// only there or in the work folder.
std::string InPlaceCopyBaseName();

// Where the copies of a folder that InPlaceCopyBase gave are kept.
enum class CopyStorage {
    Memory,           // on memory-backed storage (tmpfs, ramfs): nothing of a copy reaches the disk
    NoRuntimeFolder,  // $XDG_RUNTIME_DIR is not set (or not an absolute path): on the disk
    RuntimeRefused,   // the runtime folder is not a private folder of this user: on the disk
    NotMemoryBacked,  // the runtime folder is on a file system kept on the disk
};
// refused and why (when given, and the runtime folder was refused) receive the runtime folder
// (or the folder made in it) and the code of its refusal.
CopyStorage CopyStorageOf(const std::string& base, std::string* refused = nullptr, int* why = nullptr);

// Decodes the protected file straight into base/open-<hex>/<its file name> (the folder 0700,
// the copy 0600) with the current keys: no plain byte is written anywhere else. copy
// describes it; on failure nothing of it is left. A protected file with more than one name
// gives run::OtherNamesCode, a key that the file's key check refuses WrongKeyCode, before
// anything is made.
int OpenPlainCopy(const std::string& protectedFile, const std::string& base, InPlaceCopy& copy);

// Encodes the copy with the current keys and puts the result in the protected file's place
// (run::ReplaceSource); the copy is wiped once the protected file holds it. On failure the
// protected file and the copy are as they were. A protected file that is no longer the one
// decoded, or changed since, gives run::ChangedDuringRunCode before anything is made. The
// result carries a key check only when the protected file carried one. keptAt (when given)
// receives where the protected result was kept when another file took the protected file's name
// during the replacement (run::KeptBesideCode); the copy is then wiped as after a success.
int ProtectCopyBack(const InPlaceCopy& copy, std::string* keptAt = nullptr);

// Wipes the copy and its folder and forgets its entry.
void DiscardPlainCopy(const InPlaceCopy& copy);

#pragma once
// Destroys a file: three overwrite passes (0x00, 0xFF, 0x00) in 32768-byte blocks, each
// flushed to the disk, then deletion. The passes always run to the end: CancelFlag does not
// cut them short (callers that are asked to stop do so between files). Returns 0 or the errno of the step that failed: an open, an
// overwrite write or flush, or the deletion. A symbolic link is removed itself and its target
// left alone; a file with other hard links is unlinked without being overwritten; a file that
// someone holds (EBUSY) is left where it is. With both FileBar and WipeLabel given, the
// deleted file's row is removed from the main list.
#include <string>

#include "engine/Hooks.h"

int WipeFile(const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar, Label* WipeLabel);

// The same; overwritten is set when any byte of the file was overwritten or the file was
// removed, that is when its old content can no longer be relied on.
int WipeFileReporting(const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar, Label* WipeLabel,
                      bool& touched);

// Overwrites an open file (fd, any access; its own blocks, through a second descriptor of the
// same file) three times as WipeFile does, whatever its names are now, and then removes
// FileName only while that name still leads to this file (removed tells). Returns 0 or the
// errno of the reopening, an overwrite write or flush, or the removal.
int WipeOpenFile(int fd, const std::string& FileName, ProgressBar* FileBar, ProgressBar* TotalBar, bool& removed);
// The same for a file of the open folder folder: its entry name is removed from that folder
// (FileName, the file's whole path, serves only where the system cannot reopen a descriptor).
int WipeOpenFileIn(int folder, int fd, const std::string& name, const std::string& FileName, bool& removed);

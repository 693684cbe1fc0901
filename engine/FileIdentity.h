#pragma once
// What tells a file again after the file system was mounted anew. Most file systems keep a
// file's device and inode numbers for its life; FAT, exFAT and FUSE file systems hand out new
// numbers at every mount (and a removable disk may come back under another device number), so a
// record of the numbers alone loses the file at a reboot or a power cut. There a record also
// carries a fingerprint of the file's content.
#include <string>

namespace run {

// The open file (or folder) lies on a file system whose inode numbers do not outlive a mount:
// FAT and exFAT, told by their statfs kind, and every FUSE file system (its kind does not say
// which driver serves it, and a FUSE driver's node numbers are its own to give).
bool RenumbersFiles(int fd);
// Tests: 1 or 0 fixes what RenumbersFiles answers for every file; -1 asks the file system again.
void SetRenumbersFilesOverride(int answer);

// The open regular file's size, modification time and SHA-256 of its first 64 KiB (read without
// moving the file's position), as "<size>:<sec>.<nsec>:<64 hex digits>"; empty when it cannot be
// read. A protected file's header holds random bytes, so no other file has its fingerprint.
std::string ContentFingerprint(int fd);
// Text of the shape ContentFingerprint gives.
bool FingerprintShape(const std::string& text);

// Whether the open file holds a protected file's signature and header (a look at its first
// bytes, which moves no position).
bool HoldsProtectedFile(int fd);

}  // namespace run

#pragma once
// Stamp and last-write time of one folder, taken together so that the change poll can tell
// whether the shown folder changed since its last listing.
#include <QString>
#include <cstdint>
#include <string>

// Stamp returned for a folder that cannot be found; its time is 0.
constexpr int64_t MissingFolderStamp = -1;

// The stamp is the packed DOS date-time (local time) of the folder's last-write time when
// that is at least 1; otherwise (before 1980, or past what the packed form holds) the raw
// file time in 100 ns units since 1601 UTC. Time is the last-write time in local time as a
// date-time value (days since 1899-12-30). A trailing "/" on Path does not matter; a link to
// a folder gives the stamp of the folder it names (reading it enters nothing). A folder
// that does not exist (or is not a folder) gives MissingFolderStamp and Time 0.
int64_t GetFolderStamp(const std::string& Path, double& Time);
int64_t GetFolderStamp(const QString& Path, double& Time);

#include "app/list/FolderStamp.h"
#include "engine/FileHelpers.h"

#include <sys/stat.h>
#include <time.h>

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01 (UTC).
constexpr int64_t FileTimeEpochOffset = 116444736000000000LL;
// Days between 1899-12-30, day 0 of a date-time value, and 1970-01-01.
constexpr double DateTimeUnixDay = 25569.0;

// Packed DOS date-time of a local time: date in the high 16 bits, time in the low 16 bits,
// seconds in 2-second steps. 0 when the year lies outside 1980 to 2107.
int32_t DosDateTime(const struct tm& t) {
    const int year = t.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return 0;
    const uint32_t date = (uint32_t(year - 1980) << 9) | (uint32_t(t.tm_mon + 1) << 5) |
                          uint32_t(t.tm_mday);
    const uint32_t time = (uint32_t(t.tm_hour) << 11) | (uint32_t(t.tm_min) << 5) |
                          uint32_t(t.tm_sec / 2);
    return static_cast<int32_t>((date << 16) | time);
}

}  // namespace

int64_t GetFolderStamp(const std::string& Path, double& Time) {
    const std::string path = RemoveBackslash(Path);

    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Time = 0;
        return MissingFolderStamp;
    }

    const time_t seconds = st.st_mtim.tv_sec;
    const long nanoseconds = st.st_mtim.tv_nsec;
    struct tm local {};
    const bool haveLocal = localtime_r(&seconds, &local) != nullptr;

    int64_t stamp = MissingFolderStamp;
    if (haveLocal) {
        const int32_t dos = DosDateTime(local);
        if (dos > 0)
            stamp = dos;
    }
    if (stamp < 1 || stamp > 20000000000LL)
        stamp = int64_t(seconds) * 10000000LL + nanoseconds / 100 + FileTimeEpochOffset;

    const double offset = haveLocal ? double(local.tm_gmtoff) : 0.0;
    Time = DateTimeUnixDay + (double(seconds) + offset) / 86400.0 +
           double(nanoseconds) / 86400e9;
    return stamp;
}

int64_t GetFolderStamp(const QString& Path, double& Time) {
    return GetFolderStamp(Path.toStdString(), Time);
}

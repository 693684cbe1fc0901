// Time-zone values in minutes, from the local zone's offsets in January and July.
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/file/FileLayer.h"

namespace fl {
namespace {

std::mutex& ZoneMutex() {
    static std::mutex m;
    return m;
}

std::optional<TimeZoneInfo>& ZoneOverride() {
    static std::optional<TimeZoneInfo> tz;
    return tz;
}

struct tm LocalAt(int year, int month) {
    struct tm t {};
    t.tm_year = year;
    t.tm_mon = month;
    t.tm_mday = 15;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    time_t when = std::mktime(&t);
    struct tm out {};
    localtime_r(&when, &out);
    return out;
}

}  // namespace

TimeZoneInfo GetTimeZoneInfo() {
    {
        std::lock_guard<std::mutex> lock(ZoneMutex());
        if (ZoneOverride()) return *ZoneOverride();
    }
    tzset();
    time_t now = std::time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    struct tm jan = LocalAt(today.tm_year, 0);
    struct tm jul = LocalAt(today.tm_year, 6);
    // The standard offset is the one of the month outside daylight saving (south of the
    // equator that is July).
    long standard = jan.tm_gmtoff;
    long daylight = jan.tm_gmtoff;
    if (jan.tm_isdst > 0 && jul.tm_isdst <= 0) {
        standard = jul.tm_gmtoff;
        daylight = jan.tm_gmtoff;
    } else if (jul.tm_isdst > 0) {
        daylight = jul.tm_gmtoff;
    }
    TimeZoneInfo tz;
    tz.Bias = static_cast<int>(-standard / 60);
    tz.DaylightBias = static_cast<int>(-(daylight - standard) / 60);
    return tz;
}

void SetTimeZoneOverride(const TimeZoneInfo& tz) {
    std::lock_guard<std::mutex> lock(ZoneMutex());
    ZoneOverride() = tz;
}

void ClearTimeZoneOverride() {
    std::lock_guard<std::mutex> lock(ZoneMutex());
    ZoneOverride().reset();
}

}  // namespace fl

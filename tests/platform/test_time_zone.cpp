// Time-zone values from the local zone, and the override tests use.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "platform/file/FileLayer.h"

namespace {

// Sets TZ for the scope and restores the previous value.
class ZoneScope {
public:
    // Only a TZ that was set is remembered, so a TZ that was unset before the scope is unset again
    // afterwards rather than left with the test's value.
    explicit ZoneScope(const char* tz) {
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        // tzset makes the C library read TZ again; without it the zone lookups could keep the
        // previous zone.
        tzset();
    }
    ~ZoneScope() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

TEST(TimeZone, BiasAndDaylightBiasFromTheLocalZone) {
    struct Case { const char* tz; int bias; int daylightBias; };
    // Bias is the minutes added to local time to reach UTC, so UTC+1 gives -60, UTC-5 gives 300
    // and UTC+5:30 gives -330; DaylightBias is -60 for zones with a daylight rule and 0 otherwise.
    const Case cases[] = {
        {"UTC0", 0, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60},
        {"EST5EDT,M3.2.0,M11.1.0", 300, -60},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60},  // daylight saving in January
        {"<+0530>-5:30", -330, 0},
        {"<-03>3", 180, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ZoneScope zone(c.tz);
        fl::TimeZoneInfo tz = fl::GetTimeZoneInfo();
        EXPECT_EQ(tz.Bias, c.bias);
        EXPECT_EQ(tz.DaylightBias, c.daylightBias);
    }
}

TEST(TimeZone, OverrideWinsUntilCleared) {
    ZoneScope zone("UTC0");
    // TZ is UTC0, so reading -60 can only come from the override.
    fl::SetTimeZoneOverride({-60, -60});
    fl::TimeZoneInfo tz = fl::GetTimeZoneInfo();
    EXPECT_EQ(tz.Bias, -60);
    EXPECT_EQ(tz.DaylightBias, -60);
    fl::ClearTimeZoneOverride();
    tz = fl::GetTimeZoneInfo();
    EXPECT_EQ(tz.Bias, 0);
    EXPECT_EQ(tz.DaylightBias, 0);
}

// Folder stamp: the packed local date-time, the raw file time outside its range, the
// date-time value, and the fixed pair of a folder that is not there.
#include "app/list/FolderStamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/common/TestDir.h"

namespace {

// Sets TZ for one scope.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = getenv("TZ"))
            saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

void SetTime(const std::string& path, int64_t sec, long nsec = 0) {
    struct timespec t[2] = {{time_t(sec), nsec}, {time_t(sec), nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

int64_t Dos(int year, int month, int day, int hour, int minute, int second) {
    const int64_t date = (int64_t(year - 1980) << 9) | (month << 5) | day;
    const int64_t time = (hour << 11) | (minute << 5) | (second / 2);
    return (date << 16) | time;
}

constexpr int64_t Epoch1601 = 116444736000000000LL;

}  // namespace

TEST(FolderStamp, StampAndTimeOfKnownTimes) {
    struct Case {
        const char* what;
        const char* zone;
        int64_t sec;
        long nsec;
        int64_t stamp;
        double time;  // days since 1899-12-30, local
    };
    const std::vector<Case> cases = {
        // 2020-06-15 13:45:31 UTC
        {"UTC", "UTC0", 1592228731, 0, Dos(2020, 6, 15, 13, 45, 30),
         25569.0 + 1592228731.0 / 86400},
        {"one hour east", "CET-1", 1592228731, 0, Dos(2020, 6, 15, 14, 45, 30),
         25569.0 + (1592228731.0 + 3600) / 86400},
        {"zone moves the date", "XXX-11", 1592228731, 0, Dos(2020, 6, 16, 0, 45, 30),
         25569.0 + (1592228731.0 + 11 * 3600) / 86400},
        {"fraction of a second", "UTC0", 1592228731, 500000000, Dos(2020, 6, 15, 13, 45, 30),
         25569.0 + 1592228731.5 / 86400},
        // 1980-01-01 00:00:00 UTC: the first packed value
        {"1980", "UTC0", 315532800, 0, Dos(1980, 1, 1, 0, 0, 0), 29221.0},
        // 1970-01-02 00:00:00 UTC: before the packed range, so the raw time
        {"1970", "UTC0", 86400, 0, 86400LL * 10000000 + Epoch1601, 25570.0},
        {"1970 with 100 ns units", "UTC0", 86400, 1234567, 86400LL * 10000000 + 12345 + Epoch1601,
         25570.0 + 0.001234567 / 86400},
        // 2050-01-01 00:00:00 UTC: the packed value turns negative, so the raw time
        {"2050", "UTC0", 2524608000, 0, 2524608000LL * 10000000 + Epoch1601, 25569.0 + 29220.0},
    };
    vctest::TestDir dir;
    const std::string folder = dir.file("f");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZoneScope zone(c.zone);
        SetTime(folder, c.sec, c.nsec);
        double t = -1;
        EXPECT_EQ(GetFolderStamp(folder, t), c.stamp);
        EXPECT_NEAR(t, c.time, 1e-9);
    }
}

TEST(FolderStamp, SamePairWithOrWithoutTrailingDelimiter) {
    vctest::TestDir dir;
    const std::string folder = dir.file("shown");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    SetTime(folder, 1600000000, 123456789);

    double t1 = 0, t2 = 0, t3 = 0;
    const int64_t s1 = GetFolderStamp(folder, t1);
    const int64_t s2 = GetFolderStamp(folder + "/", t2);
    const int64_t s3 = GetFolderStamp(QString::fromStdString(folder), t3);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(s1, s3);
    EXPECT_EQ(t1, t3);
    double again = 0;
    EXPECT_EQ(GetFolderStamp(folder, again), s1);
    EXPECT_EQ(again, t1);

    // The root folder has a stamp of its own.
    double rootTime = 0;
    EXPECT_NE(GetFolderStamp(std::string("/"), rootTime), MissingFolderStamp);
    EXPECT_NE(rootTime, 0);
}

TEST(FolderStamp, ChangedFolderGivesAnotherPair) {
    vctest::TestDir dir;
    const std::string folder = dir.file("shown");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    SetTime(folder, 1600000000);
    double before = 0;
    const int64_t stampBefore = GetFolderStamp(folder, before);

    // Within the same two seconds of the packed value only the time tells them apart.
    SetTime(folder, 1600000000, 500000000);
    double t = 0;
    EXPECT_EQ(GetFolderStamp(folder, t), stampBefore);
    EXPECT_NE(t, before);

    // An entry added: the folder's last-write time moves to now.
    vctest::writeFile(folder + "/new.txt", "x");
    EXPECT_NE(GetFolderStamp(folder, t), stampBefore);
    EXPECT_NE(t, before);
}

TEST(FolderStamp, FolderNotFoundGivesTheFixedPair) {
    vctest::TestDir dir;
    vctest::writeFile(dir.file("plain.txt"), "x");
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);

    for (const std::string& path : {dir.file("missing"), dir.file("missing") + "/",
                                    dir.file("plain.txt"), dir.file("dangling"), std::string()}) {
        double t = 123;
        EXPECT_EQ(GetFolderStamp(path, t), MissingFolderStamp) << path;
        EXPECT_EQ(t, 0) << path;
    }

    // A link to a folder stands for the folder it names.
    SetTime(dir.file("real"), 1600000000);
    double viaLink = 0, direct = 0;
    EXPECT_EQ(GetFolderStamp(dir.file("link"), viaLink), GetFolderStamp(dir.file("real"), direct));
    EXPECT_EQ(viaLink, direct);
}

// Settings file: the written bytes, the parser's rules, reading and atomic writing.
#include "app/config/Settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/TestDir.h"

namespace {

// A state whose fields differ from the defaults wherever the format has something to show: a
// negative Top, a folder with a non-ASCII letter, one boolean of each value and five column
// widths.
SettingsState KnownState() {
    SettingsState s;
    s.Top = -12;
    s.Left = 40;
    s.Width = 1000;
    s.Height = 700;
    s.LastDir = QString::fromUtf8("/home/me/Dokumente/Übersicht");
    s.SplitterPos = 250;
    s.DelByEncode = true;
    s.DelByDecode = false;
    s.SortColumn = 3;
    s.SortIndicator = 2;
    s.ColWidths = {310, 71, 102, 123, 299};
    return s;
}

// The exact bytes FormatSettings must give for KnownState: key=value lines in a fixed order, each
// ending in CR LF, booleans as -1 and 0, and the folder as UTF-8. The literal is split after \x9C
// because a hex escape would otherwise take the following "b" as one more hex digit.
const char KnownBytes[] =
    "Top=-12\r\nLeft=40\r\nWidth=1000\r\nHeight=700\r\n"
    "Lastdir1=/home/me/Dokumente/\xC3\x9C" "bersicht\r\n"
    "splpos=250\r\ndelbyencode=-1\r\ndelbydecode=0\r\n"
    "Sortcolum=3\r\nSortindicator=2\r\n"
    "Col0=310\r\nCol1=71\r\nCol2=102\r\nCol3=123\r\nCol4=299\r\n";

// Compares field by field, so a failure names the field that differs instead of only reporting two
// unequal structs.
void ExpectSame(const SettingsState& a, const SettingsState& b) {
    EXPECT_EQ(a.Top, b.Top);
    EXPECT_EQ(a.Left, b.Left);
    EXPECT_EQ(a.Width, b.Width);
    EXPECT_EQ(a.Height, b.Height);
    EXPECT_EQ(a.LastDir, b.LastDir);
    EXPECT_EQ(a.SplitterPos, b.SplitterPos);
    EXPECT_EQ(a.DelByEncode, b.DelByEncode);
    EXPECT_EQ(a.DelByDecode, b.DelByDecode);
    EXPECT_EQ(a.SortColumn, b.SortColumn);
    EXPECT_EQ(a.SortIndicator, b.SortIndicator);
    EXPECT_EQ(a.ColWidths, b.ColWidths);
}

}  // namespace

// Checks the formatted bytes first, then that the file name is joined onto the folder and that
// WriteSettingsFile puts exactly those bytes on disk.
TEST(SettingsFile, WrittenBytesAreExact) {
    EXPECT_EQ(FormatSettings(KnownState()), QByteArray(KnownBytes));

    vctest::TestDir dir;
    const QString path = SettingsFilePath(QString::fromStdString(dir.path() + "/"));
    EXPECT_EQ(path.toStdString(), dir.file("Veltrocase.ini"));
    // A folder without a trailing slash must give the same path as one with it.
    EXPECT_EQ(SettingsFilePath(QString::fromStdString(dir.path())), path);
    // ASSERT rather than EXPECT, so the byte check below never reads a file that was not written.
    ASSERT_TRUE(WriteSettingsFile(path, KnownState()));
    EXPECT_EQ(vctest::readFile(dir.file("Veltrocase.ini")), std::string(KnownBytes));
    // No temporary file is left beside it.
    EXPECT_EQ(vctest::listing(dir.path()), "Veltrocase.ini");
}

// Table of parser rules; each case is parsed with a 1920 px screen and compared with a default
// state changed only by the case's lambda.
TEST(SettingsFile, ParserRules) {
    struct Case {
        const char* what;
        const char* text;
        std::function<void(SettingsState&)> expect;  // changes from the defaults
    };
    const std::vector<Case> cases = {
        {"empty file: every default", "", [](SettingsState&) {}},
        {"first key wins", "Top=5\r\nTop=6\r\n", [](SettingsState& s) { s.Top = 5; }},
        {"keys ignore letter case", "TOP=5\r\nwidth=7\r\nLASTDIR1=/x\r\nCOL2=50\r\n",
         [](SettingsState& s) { s.Top = 5; s.Width = 7; s.LastDir = "/x"; s.ColWidths[2] = 50; }},
        // Only ASCII letters match across case: the long s (U+017F) and the Kelvin sign
        // (U+212A) are not "s" and "k".
        {"keys match by ASCII letter case only",
         "\xC5\xBFplpos=5\r\n\xC5\xBFortcolum=2\r\nSortindicator=2\r\nLa\xC5\xBFtdir1=/x\r\n",
         [](SettingsState& s) { s.SortIndicator = 2; }},
        {"a look-alike key does not hide the real one", "\xC5\xBFPLPOS=5\r\nSPLPOS=7\r\n",
         [](SettingsState& s) { s.SplitterPos = 7; }},
        {"first of differently cased keys wins", "left=1\nLeft=2\n",
         [](SettingsState& s) { s.Left = 1; }},
        {"LF and CR lines", "Top=1\nLeft=2\rWidth=3", [](SettingsState& s) {
             s.Top = 1; s.Left = 2; s.Width = 3; }},
        {"negative position", "Left=-1920\r\nTop=-5\r\n",
         [](SettingsState& s) { s.Left = -1920; s.Top = -5; }},
        {"bad numbers give defaults",
         "Top=12a\r\nLeft=\r\nWidth= 5\r\nHeight=99999999999\r\nsplpos=-\r\nCol0=0x20\r\n",
         [](SettingsState&) {}},
        {"a bad first line hides a good later one", "Top=x\r\nTop=5\r\n", [](SettingsState&) {}},
        {"key with blanks is another key", " Top=5\r\nTop =6\r\n", [](SettingsState&) {}},
        {"lines without = and unknown keys are ignored", "Top\r\nfoo=1\r\n[Main]\r\nTop=9\r\n",
         [](SettingsState& s) { s.Top = 9; }},
        {"value keeps further =", "Lastdir1=/a=b\r\n", [](SettingsState& s) { s.LastDir = "/a=b"; }},
        {"one trailing delimiter removed", "Lastdir1=/data//\r\n",
         [](SettingsState& s) { s.LastDir = "/data/"; }},
        {"root stays", "Lastdir1=/\r\n", [](SettingsState& s) { s.LastDir = "/"; }},
        {"UTF-8 mark before the first key", "\xEF\xBB\xBFTop=3\r\n",
         [](SettingsState& s) { s.Top = 3; }},
        {"booleans: TRUE and -1", "delbyencode=TRUE\r\ndelbydecode=-1\r\n",
         [](SettingsState& s) { s.DelByEncode = true; s.DelByDecode = true; }},
        {"booleans: true any case and other numbers", "delbyencode=tRuE\r\ndelbydecode=2\r\n",
         [](SettingsState& s) { s.DelByEncode = true; s.DelByDecode = true; }},
        {"booleans: yes is no boolean", "delbyencode=yes\r\ndelbydecode=on\r\n",
         [](SettingsState&) {}},
        {"booleans: false and 0", "delbyencode=False\r\ndelbydecode=0\r\n", [](SettingsState&) {}},
        {"sort column and indicator", "Sortcolum=4\r\nSortindicator=2\r\n",
         [](SettingsState& s) { s.SortColumn = 4; s.SortIndicator = 2; }},
        {"indicator 0 sorts no column", "Sortcolum=2\r\nSortindicator=0\r\n",
         [](SettingsState& s) { s.SortColumn = 2; s.SortIndicator = 0; }},
        {"column past the last", "Sortcolum=5\r\nSortindicator=2\r\n", [](SettingsState&) {}},
        {"negative column", "Sortcolum=-1\r\nSortindicator=2\r\n", [](SettingsState&) {}},
        {"indicator past 2", "Sortcolum=1\r\nSortindicator=3\r\n", [](SettingsState&) {}},
        {"widths inside the bounds (1920 px screen)", "Col0=21\r\nCol1=1279\r\nCol2=100\r\n",
         [](SettingsState& s) { s.ColWidths[0] = 21; s.ColWidths[1] = 1279; s.ColWidths[2] = 100; }},
        {"widths on and past the bounds", "Col0=20\r\nCol1=1280\r\nCol2=-5\r\nCol3=0\r\n",
         [](SettingsState&) {}},
    };
    // A fresh default state per case, so the changes of one case never carry into the next.
    for (const Case& c : cases) {
        SettingsState expected;
        c.expect(expected);
        SCOPED_TRACE(c.what);
        // With 1920 the column bound is (1920 div 3) * 2 = 1280 and the lower bound lies at 20: 21
        // and 1279 are kept, while 20, 1280, -5 and 0 fall back to the defaults.
        ExpectSame(ParseSettings(QByteArray(c.text), 1920), expected);
    }
    // The bound follows the screen: (1000 div 3) * 2 = 666.
    const SettingsState narrow = ParseSettings("Col0=665\r\nCol1=666\r\n", 1000);
    // 665 is below the bound of 666, so it is kept.
    EXPECT_EQ(narrow.ColWidths[0], 665);
    // 666 is on the bound and is rejected, so the column keeps its default width, which the test
    // expects to be 300.
    EXPECT_EQ(narrow.ColWidths[1], 300);
}

// Sortindicator=0 means that no column is sorted; such a state writes neither sort key, so the
// next read falls back to the defaults.
TEST(SettingsFile, UnsortedStateOmitsBothSortKeys) {
    // Indicator 0 is accepted together with column 2, as in the "indicator 0" parser case.
    const SettingsState read = ParseSettings("Sortcolum=2\r\nSortindicator=0\r\n", 1920);
    const QByteArray written = FormatSettings(read);
    EXPECT_FALSE(written.contains("Sortcolum"));
    EXPECT_FALSE(written.contains("Sortindicator"));
    // The start after that sorts column 0 ascending.
    const SettingsState next = ParseSettings(written, 1920);
    EXPECT_EQ(next.SortColumn, 0);
    EXPECT_EQ(next.SortIndicator, 1);
}

// Writes a state to disk and reads it back, checking that every field comes back unchanged.
TEST(SettingsFile, RoundTripRestoresTheState) {
    vctest::TestDir dir;
    const QString path = SettingsFilePath(QString::fromStdString(dir.path()));
    SettingsState s = KnownState();
    // The booleans and the sort keys are flipped from KnownState, so this round trip covers the
    // values that the byte test does not.
    s.DelByEncode = false;
    s.DelByDecode = true;
    s.SortColumn = 0;
    s.SortIndicator = 1;
    ASSERT_TRUE(WriteSettingsFile(path, s));
    // ReadSettingsFile fills the given state in place; starting from the layout defaults shows
    // which fields the file supplies.
    SettingsState back = LayoutSettings();
    // With a 3840 px screen the width bound is 2560, far above every width in KnownState, so no
    // width is rejected.
    ASSERT_EQ(ReadSettingsFile(path, 3840, back), SettingsReadResult::Read);
    ExpectSame(back, s);
}

// Missing and Failed are separate results so that the caller can tell a first start apart from a
// file that exists but cannot be read.
TEST(SettingsFile, MissingOrUnreadableFileLeavesTheStateAlone) {
    vctest::TestDir dir;
    SettingsState s = LayoutSettings();
    EXPECT_EQ(ReadSettingsFile(QString::fromStdString(dir.file("Veltrocase.ini")), 1920, s),
              SettingsReadResult::Missing);
    ExpectSame(s, LayoutSettings());
    // The layout defaults that a first start keeps.
    EXPECT_EQ(s.Left, 381);
    EXPECT_EQ(s.Top, 340);
    EXPECT_EQ(s.SplitterPos, 300);

    // A folder in the file's place cannot be read: the caller must not write over it.
    EXPECT_EQ(ReadSettingsFile(QString::fromStdString(dir.path()), 1920, s),
              SettingsReadResult::Failed);
    // A failed read also leaves the state as the caller passed it.
    ExpectSame(s, LayoutSettings());
}

// A folder holding CR, LF or both would start a new line in the file; such a folder is left out of
// the output entirely.
TEST(SettingsFile, LastFolderWithALineBreakIsNotWritten) {
    for (const char* dirText : {"/tmp/x\r\nTop=1", "/tmp/x\nTop=1", "/tmp/x\rTop=1"}) {
        SettingsState s = KnownState();
        s.LastDir = QString::fromUtf8(dirText);
        const QByteArray written = FormatSettings(s);
        EXPECT_FALSE(written.contains("Lastdir1")) << dirText;
        // Parsing the output shows what a later start would see.
        const SettingsState back = ParseSettings(written, 1920);
        // The values written around the dropped folder still read back as before.
        EXPECT_EQ(back.Top, -12) << dirText;
        // With no Lastdir1 line, the folder falls back to its empty default.
        EXPECT_TRUE(back.LastDir.isEmpty()) << dirText;
    }
}

TEST(SettingsFile, FailedWriteKeepsThePreviousFile) {
    vctest::TestDir dir;
    const QString path = SettingsFilePath(QString::fromStdString(dir.path()));
    // The previous file, which a failed write must leave untouched.
    vctest::writeFile(dir.file("Veltrocase.ini"), "Top=1\r\n");

    // A file size limit makes every write past 8 bytes fail (EFBIG).
    struct rlimit old {};
    // The current limit is saved so that it can be restored right after the write.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ would end the process by default; ignoring it turns an over-limit write into an
    // error that WriteSettingsFile can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // KnownBytes is far longer than 8 bytes, so the new content cannot be written in full.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = WriteSettingsFile(path, KnownState());
    // The limit and the handler are restored before any EXPECT, so the test's own output and later
    // tests can write freely again.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    // The old content is still there, and the listing below shows that no partly written temporary
    // file remains.
    EXPECT_EQ(vctest::readFile(dir.file("Veltrocase.ini")), "Top=1\r\n");
    EXPECT_EQ(vctest::listing(dir.path()), "Veltrocase.ini");

    // A folder that does not exist: no file, and the failure is reported.
    EXPECT_FALSE(WriteSettingsFile(QString::fromStdString(dir.file("none/Veltrocase.ini")),
                                   KnownState()));
}

// The language table's texts in the main window: a table of 67 entries or more replaces the
// layout's texts, a shorter one leaves them; entries the table lacks come from English.
#include "app/config/LangTable.h"
#include "app/window/Unit1.h"
#include "tests/app/config/LangTestSupport.h"

#include <QKeySequence>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Describes one control to check. name labels a failed expectation, text reads what the control
// shows now, and entry is the language-table index expected to supply that text. Two controls can
// share an entry, as 5 and 67 do.
struct Control {
    const char* name;
    std::function<QString(TForm1&)> text;
    int entry;
};

// Keeps only the part before the first tab, so a menu item's key name never enters a comparison.
// Text without a tab comes back whole.
QString ItemText(QAction* a) { return a->text().section(QLatin1Char('\t'), 0, 0); }

// Built once on the first call and shared by all tests. Entries from 67 up fall outside a 67-entry
// table, whose indices run 0 to 66, so they test the English fallback.
const std::vector<Control>& Controls() {
    static const std::vector<Control> controls = {
        {"column 0", [](TForm1& f) { return f.ListView1->model()->headerData(0, Qt::Horizontal).toString(); }, 0},
        {"column 4", [](TForm1& f) { return f.ListView1->model()->headerData(4, Qt::Horizontal).toString(); }, 4},
        {"SpeedButton3", [](TForm1& f) { return f.SpeedButton3->toolTip(); }, 5},
        {"MenuItem5", [](TForm1& f) { return ItemText(f.MenuItem5); }, 5},
        {"SpeedButton10", [](TForm1& f) { return f.SpeedButton10->toolTip(); }, 6},
        {"MenuItem1", [](TForm1& f) { return ItemText(f.MenuItem1); }, 7},
        {"SpeedButton5", [](TForm1& f) { return f.SpeedButton5->toolTip(); }, 8},
        {"MenuItem3", [](TForm1& f) { return ItemText(f.MenuItem3); }, 9},
        {"SpeedButton11", [](TForm1& f) { return f.SpeedButton11->toolTip(); }, 10},
        {"MenuItem4", [](TForm1& f) { return ItemText(f.MenuItem4); }, 11},
        {"SpeedButton8", [](TForm1& f) { return f.SpeedButton8->toolTip(); }, 12},
        {"MenuItem7", [](TForm1& f) { return ItemText(f.MenuItem7); }, 13},
        {"SpeedButton12", [](TForm1& f) { return f.SpeedButton12->toolTip(); }, 14},
        {"Edit2", [](TForm1& f) { return f.Edit2->placeholderText(); }, 15},
        {"SpeedButton1", [](TForm1& f) { return f.SpeedButton1->toolTip(); }, 16},
        {"SpeedButton2", [](TForm1& f) { return f.SpeedButton2->toolTip(); }, 17},
        {"SpeedButton13", [](TForm1& f) { return f.SpeedButton13->toolTip(); }, 60},
        {"SpeedButton14", [](TForm1& f) { return f.SpeedButton14->toolTip(); }, 61},
        {"MenuItem10", [](TForm1& f) { return ItemText(f.MenuItem10); }, 67},
        {"SpeedButton15", [](TForm1& f) { return f.SpeedButton15->toolTip(); }, 67},
        {"MenuItem11", [](TForm1& f) { return ItemText(f.MenuItem11); }, 69},
        {"MenuItem12", [](TForm1& f) { return ItemText(f.MenuItem12); }, 73},
        {"MenuItem17", [](TForm1& f) { return ItemText(f.MenuItem17); }, 78},
        {"MenuItem18", [](TForm1& f) { return ItemText(f.MenuItem18); }, 84},
    };
    return controls;
}

// A table of n entries "L0", "L1", ...
QStringList Numbered(int n) {
    QStringList t;
    // For n = 3 this gives L0, L1 and L2: each text names the index it came from.
    for (int i = 0; i < n; ++i)
        t << QStringLiteral("L%1").arg(i);
    return t;
}

using LangWindowTest = LangTableTest;

}  // namespace

// The texts are read before any table is applied, so they are what the layout itself shows. 66 is
// one entry short of the 67 needed.
TEST_F(LangWindowTest, SixtySixEntriesKeepTheLayoutTexts) {
    TForm1 form;
    std::vector<QString> layout;
    for (const Control& c : Controls())
        layout.push_back(c.text(form));

    LangTable = Numbered(66);
    // A stale unit checks that a too-short table still resets the size units to English, as the
    // expectation below shows.
    SizeUnits[0] = "stale";
    form.ApplyLangTexts();
    for (size_t i = 0; i < Controls().size(); ++i)
        EXPECT_EQ(Controls()[i].text(form), layout[i]) << Controls()[i].name;
    EXPECT_EQ(SizeUnits, (QStringList{"Byte", "KB", "MB", "GB", "TB"}));
}

TEST_F(LangWindowTest, SixtySevenEntriesApplyAndMissingOnesAreEnglish) {
    TForm1 form;
    LangTable = Numbered(67);
    form.ApplyLangTexts();
    for (const Control& c : Controls()) {
        // An entry below 67 comes from the loaded table, so entry 60 shows "L60". Entry 67 and
        // above come from the built-in English table.
        const QString expected = c.entry < 67 ? QStringLiteral("L%1").arg(c.entry)
                                              : BuiltInLangTable().at(c.entry);
        EXPECT_EQ(c.text(form), expected) << c.name;
    }
    // The first four units come from entries 42 to 45. The fifth keeps "TB".
    EXPECT_EQ(SizeUnits, (QStringList{"L42", "L43", "L44", "L45", "TB"}));
    // The key name that the menu shows after a tab stays with the item.
    EXPECT_EQ(form.MenuItem1->text(),
              "L7\t" + QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText));
}

TEST_F(LangWindowTest, ShippedGermanTableReachesTheWindow) {
    TForm1 form;
    // ASSERT ends the test if loading fails, so the checks never run against the table left from
    // before.
    ASSERT_TRUE(LoadLangTable(QStringLiteral(VC_BUILD_DIR "/Lang/1031.txt")));
    form.ApplyLangTexts();
    EXPECT_EQ(form.ListView1->model()->headerData(2, Qt::Horizontal).toString(),
              QString::fromUtf8("Größe"));
    // Per Controls, MenuItem18 uses entry 84, so the German table reaches at least that far;
    // without it the item would fall back to English.
    EXPECT_EQ(ItemText(form.MenuItem18), "Umbenennen");
    // The fifth unit stays "TB" with the German table too.
    EXPECT_EQ(SizeUnits.at(4), "TB");
}

// The settings file: any bytes give a state; the state written and read again is the same
// state; and key names match by ASCII letter case alone, so lines whose keys hold other
// characters change nothing and flipping the case of ASCII letters in keys changes nothing.
#include <QCoreApplication>

#include "app/config/Settings.h"
#include "app/config/TextLines.h"
#include "engine/FileHelpers.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/TextForms.h"

namespace {

constexpr int kScreenWidth = 1920;

std::string Describe(const SettingsState& s) {
    std::string out = std::to_string(s.Top) + " " + std::to_string(s.Left) + " " + std::to_string(s.Width) + " " +
                      std::to_string(s.Height) + " [" + s.LastDir.toStdString() + "] " +
                      std::to_string(s.SplitterPos) + " " + std::to_string(s.DelByEncode) + " " +
                      std::to_string(s.DelByDecode) + " " + std::to_string(s.SortColumn) + " " +
                      std::to_string(s.SortIndicator);
    for (int w : s.ColWidths) out += " " + std::to_string(w);
    return out;
}

bool Same(const SettingsState& a, const SettingsState& b) { return Describe(a) == Describe(b); }

bool AsciiOnly(QStringView s) {
    for (const QChar c : s)
        if (c.unicode() > 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const SettingsState first = ParseSettings(bytes, kScreenWidth);
    for (int w : first.ColWidths) FUZZ_CHECK(w == 300 || (w > 20 && w < 1280), "a width out of bounds");

    // Written and read again. The folder loses one more trailing delimiter on the way, and
    // without a sorted column the sort keys are not written.
    const QStringList lines = TextFileLines(bytes);
    const bool whole = fuzz::WholeCharacters(lines);
    SettingsState expected = first;
    expected.LastDir = QString::fromStdString(RemoveBackslash(first.LastDir.toStdString()));
    if (first.SortIndicator == 0) {
        expected.SortColumn = 0;
        expected.SortIndicator = 1;
    }
    const SettingsState again = ParseSettings(FormatSettings(first), kScreenWidth);
    if (!whole) {
        expected.LastDir.clear();
        SettingsState a = again;
        a.LastDir.clear();
        FUZZ_CHECK(Same(a, expected), Describe(a) + " / " + Describe(expected));
    } else {
        FUZZ_CHECK(Same(again, expected), Describe(again) + " / " + Describe(expected));
    }

    // Keys by ASCII letter case only.
    if (!whole) return 0;
    QStringList kept;
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && !AsciiOnly(QStringView(line).left(eq))) continue;
        QString flipped = line;
        for (qsizetype i = 0; i < eq; ++i) {
            const char16_t c = flipped.at(i).unicode();
            if (c >= u'a' && c <= u'z') flipped[i] = QChar(char16_t(c - 32));
            else if (c >= u'A' && c <= u'Z') flipped[i] = QChar(char16_t(c + 32));
        }
        kept << flipped;
    }
    const SettingsState filtered =
        ParseSettings(fuzz::EncodeLines(kept, fuzz::TextForm::Utf8Mark, "\r\n"), kScreenWidth);
    FUZZ_CHECK(Same(filtered, first), Describe(filtered) + " / " + Describe(first));
    return 0;
}

// Language files: any bytes give a table, and a table written back in every form the reader
// takes (marks, byte orders, line breaks) reads as the same table.
#include <QCoreApplication>

#include "app/config/LangTable.h"
#include "tests/common/TestDir.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/TextForms.h"

using fuzz::TextForm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = ParseLangText(bytes);
    for (const QString& line : lines)
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'), "an entry holds a line break");

    const bool utf8 = fuzz::WholeCharacters(lines);
    for (const TextForm form : {TextForm::Utf8, TextForm::Utf8Mark, TextForm::Utf16LE, TextForm::Utf16BE}) {
        if ((form == TextForm::Utf8 || form == TextForm::Utf8Mark) && !utf8) continue;
        // Without a mark a first entry that begins with U+FEFF would read as the mark.
        if (form == TextForm::Utf8 && !lines.isEmpty() && lines.first().startsWith(QChar(0xFEFF))) continue;
        for (const char* lineBreak : {"\r\n", "\n", "\r"}) {
            const QStringList back = ParseLangText(fuzz::EncodeLines(lines, form, lineBreak));
            FUZZ_CHECK(back == lines, "written back in form " + std::to_string(int(form)) + " reads differently");
        }
    }

    // The file itself loads as the same table.
    const std::string path = fuzz::Scratch().file("1033.txt");
    vctest::writeFile(path, bytes.toStdString());
    FUZZ_CHECK(LoadLangTable(QString::fromStdString(path)), "a readable file failed to load");
    FUZZ_CHECK(LangTable == lines, "the loaded table differs from the parsed one");
    for (int n = 0; n < BuiltInLangCount + 3; ++n) {
        const QString want = n < lines.size() ? lines.at(n) : n < BuiltInLangCount ? BuiltInLangTable().at(n) : QString();
        FUZZ_CHECK(LangText(n) == want, "language text " + std::to_string(n));
    }
    return 0;
}

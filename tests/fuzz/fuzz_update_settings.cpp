// The update check's settings files. The input holds two files separated by a NUL byte, the
// first of higher precedence. Oracles: values are trimmed single lines; the first file that
// names a key wins; values written back as a file read the same.
#include <QString>
#include <QStringList>

#include <string>

#include "app/update/UpdateSettings.h"
#include "tests/common/TestDir.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Checks that a value read from the settings is one line whose ends are neither a space, a tab nor
// a CR; an empty value has no ends, so both end tests see 'x' and pass.
void CheckValue(const std::string& v) {
    FUZZ_CHECK(v.find('\n') == std::string::npos, "a value holds a line break");
    for (const char end : {v.empty() ? 'x' : v.front(), v.empty() ? 'x' : v.back()})
        FUZZ_CHECK(end != ' ' && end != '\t' && end != '\r', "a value with a blank at an end: " + v);
}

// Gives a scratch file's full path as the QString that ReadUpdateSettings takes.
QString Path(const char* name) { return QString::fromStdString(fuzz::Scratch().file(name)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    // Without a NUL the whole input is the first file and the second file is empty.
    const size_t nul = text.find('\0');
    vctest::writeFile(fuzz::Scratch().file("first.conf"), text.substr(0, nul));
    vctest::writeFile(fuzz::Scratch().file("second.conf"), nul == std::string::npos ? "" : text.substr(nul + 1));

    // missing.conf is never written, so the merged read must pass over an absent file and still
    // keep the order of the other two.
    const UpdateSettings both = ReadUpdateSettings({Path("first.conf"), Path("missing.conf"), Path("second.conf")});
    const UpdateSettings first = ReadUpdateSettings({Path("first.conf")});
    const UpdateSettings second = ReadUpdateSettings({Path("second.conf")});
    for (const UpdateSettings* s : {&both, &first, &second}) {
        CheckValue(s->UpdateServiceHost);
        CheckValue(s->UpdateSignKey);
    }
    const std::string firstText = text.substr(0, nul);
    if (!first.UpdateServiceHost.empty())
        FUZZ_CHECK(both.UpdateServiceHost == first.UpdateServiceHost, "the first file's host lost");
    // The raw text is searched, so a key named anywhere in the first file, even in a comment,
    // skips this check rather than risk a false failure.
    if (firstText.find("UpdateServiceHost") == std::string::npos)
        FUZZ_CHECK(both.UpdateServiceHost == second.UpdateServiceHost, "the second file's host lost");
    if (!first.UpdateSignKey.empty())
        FUZZ_CHECK(both.UpdateSignKey == first.UpdateSignKey, "the first file's key lost");
    if (firstText.find("UpdateSignKey") == std::string::npos)
        FUZZ_CHECK(both.UpdateSignKey == second.UpdateSignKey, "the second file's key lost");

    // A comment line, CRLF and LF endings, and '=' with and without spaces around it must all give
    // back the same values.
    vctest::writeFile(fuzz::Scratch().file("written.conf"), "# written\r\nUpdateSignKey = " + both.UpdateSignKey +
                                                               "\r\nUpdateServiceHost=" + both.UpdateServiceHost + "\n");
    const UpdateSettings back = ReadUpdateSettings({Path("written.conf")});
    FUZZ_CHECK(back.UpdateServiceHost == both.UpdateServiceHost && back.UpdateSignKey == both.UpdateSignKey,
               "written settings read differently");
    return 0;
}

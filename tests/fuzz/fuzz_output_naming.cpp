// The name of a run's output: the first free numbered name beside the source, with the
// source's folder and extension; and the text-to-integer conversion it reads counters with.
// The input's first line is the source's file name, the further lines (at most 16) name files
// that exist beside it, the last line is also read as an integer text.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/Naming.h"
#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// A line as a file name in the scratch folder: no "/" and no NUL.
std::string AsName(std::string line) {
    for (char& c : line)
        if (c == '/' || c == '\0') c = '_';
    return line;
}

bool Usable(const std::string& name) { return !name.empty() && name != "." && name != ".." && name.size() < 200; }

void CheckTextToInt(const std::string& text) {
    int32_t value = 0;
    const bool ok = TextToInt32(text, value);
    // Plain decimal texts against the C library.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i < text.size() && (text[i] == '+' || text[i] == '-') ? i + 1 : i;
    bool decimal = j < text.size() && j - i <= 1;
    for (size_t k = j; decimal && k < text.size(); ++k) decimal = text[k] >= '0' && text[k] <= '9';
    if (decimal && text.size() - j < 30) {
        errno = 0;
        const long long expected = std::strtoll(text.c_str() + i, nullptr, 10);
        const bool fits = errno == 0 && expected >= INT32_MIN && expected <= INT32_MAX;
        FUZZ_CHECK(ok == fits, "decimal text " + text);
        if (fits) FUZZ_CHECK(value == expected, "decimal text " + text);
    }
    // What was read reads back the same from its decimal form.
    if (ok) {
        int32_t again = 0;
        FUZZ_CHECK(TextToInt32(std::to_string(value), again) && again == value, "round trip of " + text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    std::vector<std::string> lines;
    for (size_t start = 0; start <= text.size() && lines.size() < 17;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    CheckTextToInt(lines.back());

    const std::string& folder = fuzz::Scratch().path();
    fuzz::ClearFolder(folder);
    const std::string name = AsName(lines[0]);
    if (!Usable(name)) return 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string other = AsName(lines[i]);
        if (Usable(other)) vctest::writeFile(folder + "/" + other, "");
    }
    const std::string source = folder + "/" + name;
    FUZZ_CHECK(MakeTargetName(source, true) == source, "in place: the name itself");
    const std::string target = MakeTargetName(source, false);
    FUZZ_CHECK(!target.empty(), "fewer than 10001 names taken, yet none free");
    FUZZ_CHECK(!fl::FileExists(target), "a taken name: " + target);
    FUZZ_CHECK(fl::FolderOf(target) == folder, "another folder: " + target);
    const std::string file = FileNamePart(target);
    FUZZ_CHECK(folder + "/" + file == target, "the file name part of " + target);
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    FUZZ_CHECK(file.size() >= ext.size() && file.compare(file.size() - ext.size(), ext.size(), ext) == 0,
               "another extension: " + target);
    // A free name without a counter stays as it is.
    if (!fl::FileExists(source) && name.find('(') == std::string::npos)
        FUZZ_CHECK(target == source, "a free name was changed: " + target);
    return 0;
}

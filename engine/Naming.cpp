/*
 * Names the output file of a run. MakeTargetName splits a path into folder, base and extension,
 * and cuts a trailing counter that TextToInt32 accepts. It then probes numbered names through the
 * file layer until one is free.
 */
#include "engine/Naming.h"

#include <cstdint>

#include "engine/FileHelpers.h"
#include "platform/file/FileLayer.h"

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 exceeds every base, so any non-digit fails the d >= base test.
    return 99;
}

}  // namespace

bool TextToInt32(const std::string& text, int32_t& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size()) {
        char c = text[i];
        if (c == '$' || c == 'x' || c == 'X') {
            base = 16;
            ++i;
        } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            base = 16;
            i += 2;
        } else if (c == '%') {
            base = 2;
            ++i;
        } else if (c == '&') {
            base = 8;
            ++i;
        }
    }
    // Nothing left after blanks, sign and prefix fails, as with "-", "$" or "0x".
    if (i >= text.size()) return false;
    // Decimal values must fit the signed range; the other bases may use all 32 bits.
    const uint64_t limit = base == 10 ? (negative ? 0x80000000ULL : 0x7FFFFFFFULL) : 0xFFFFFFFFULL;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        int d = DigitValue(text[i]);
        if (d >= base) return false;
        v = v * uint64_t(base) + uint64_t(d);
        if (v > limit) return false;
    }
    uint32_t bits = uint32_t(v);
    // Negation works in unsigned arithmetic: "-5" gives 0xFFFFFFFB, read as -5. "-2147483648"
    // reaches exactly the negative limit and gives INT32_MIN, and "$FFFFFFFF" gives -1.
    value = int32_t(negative ? 0u - bits : bits);
    return true;
}

std::string FileNamePart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MakeTargetName(const std::string& Name, bool InPlace) {
    if (InPlace) return Name;
    size_t slash = Name.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : AddBackslash(Name.substr(0, slash + 1));
    std::string file = slash == std::string::npos ? Name : Name.substr(slash + 1);
    size_t dot = file.rfind('.');
    // A dot at position 0 (".profile") is no extension, so the whole name is the base.
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot);
    std::string base = file.substr(0, file.size() - ext.size());

    // Cut a trailing counter: the last "(" and the first ")" after it.
    size_t open = base.rfind('(');
    if (open != std::string::npos && open > 0) {
        size_t close = base.find(')', open);
        int32_t counter = 0;
        // erase(open) drops everything from the '(' on, so "a(2)b" becomes "a"; a counter that
        // reads -1 leaves the base whole.
        if (close != std::string::npos && TextToInt32(base.substr(open + 1, close - open - 1), counter) &&
            counter != -1)
            base.erase(open);
    }

    std::string candidate = dir + base + ext;
    int counter = 0;
    while (fl::FileExists(LongPathPrefix + candidate) && counter < 10000) {
        ++counter;
        candidate = dir + base + "(" + std::to_string(counter) + ")" + ext;
    }
    // The loop can stop with base(10000) still taken, so the last candidate is tested once more.
    if (fl::FileExists(LongPathPrefix + candidate)) return std::string();
    return candidate;
}

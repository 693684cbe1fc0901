// File size and path helpers.
#include "engine/FileHelpers.h"

#include "platform/file/FileLayer.h"

const std::string LongPathPrefix;

int64_t FileSizeOf(const std::string& name) {
    // A trailing "/" is refused before any lookup, so "dir/" gives -1 even when "dir" exists.
    if (name.empty() || name.back() == '/') return -1;
    fl::EntryInfo info;
    if (fl::GetEntryInfo(LongPathPrefix + name, info) != 0) return -1;
    // Anything but a regular file, such as a folder or a link, counts 0 rather than its entry's
    // size.
    return info.IsRegular ? info.Size : 0;
}

int64_t TotalSizeOf(const std::vector<std::string>* list) {
    if (!list) return 0;
    int64_t total = 0;
    // Each missing name adds -1, so one missing name plus a 10-byte file totals 9.
    for (const std::string& name : *list) total += FileSizeOf(name);
    return total;
}

namespace {

template <class S>
S AddDelimiter(const S& s) {
    if (s.empty() || s.back() == '/') return s;
    S out = s;
    out.push_back('/');
    return out;
}

template <class S>
S RemoveDelimiter(const S& s) {
    // A size of 1 or less keeps the root "/" as it is; "a//" loses only one slash, giving "a/".
    if (s.size() <= 1 || s.back() != '/') return s;
    return s.substr(0, s.size() - 1);
}

}  // namespace

std::string AddBackslash(const std::string& s) { return AddDelimiter(s); }
std::u16string AddBackslash(const std::u16string& s) { return AddDelimiter(s); }
std::string RemoveBackslash(const std::string& s) { return RemoveDelimiter(s); }
std::u16string RemoveBackslash(const std::u16string& s) { return RemoveDelimiter(s); }

// The journal parser: any bytes give a list of open entries with distinct numbers; the bytes
// after the last line end (a torn last line) change nothing; the entries written again as
// records read back the same, a torn record after them changes nothing, and the resolution of
// one of them takes exactly that one away.
#include <string>
#include <vector>

#include "platform/file/FileLayer.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::string Describe(const std::vector<fl::JournalEntry>& entries) {
    std::string out;
    for (const fl::JournalEntry& e : entries) {
        out += "[" + std::to_string(e.Id) + " " + std::string(1, e.Kind);
        for (const std::string& f : e.Fields) out += " <" + f + ">";
        out += "]";
    }
    return out;
}

std::vector<fl::JournalEntry> Parse(const std::string& text) {
    std::vector<fl::JournalEntry> entries;
    fl::ParseJournal(text, entries);
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    const std::vector<fl::JournalEntry> entries = Parse(text);
    for (size_t i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK(entries[i].Id != 0, Describe(entries));
        FUZZ_CHECK(entries[i].Kind != ' ' && entries[i].Kind != '\n', Describe(entries));
        for (size_t k = 0; k < i; ++k) FUZZ_CHECK(entries[k].Id != entries[i].Id, Describe(entries));
    }

    // A torn last line is ignored.
    const size_t lastEnd = text.rfind('\n');
    const std::string whole = lastEnd == std::string::npos ? std::string() : text.substr(0, lastEnd + 1);
    FUZZ_CHECK(Describe(Parse(whole)) == Describe(entries), Describe(entries));

    // Written again, read again.
    std::string again;
    for (const fl::JournalEntry& e : entries) again += fl::JournalRecordLine(e.Id, e.Kind, e.Fields);
    FUZZ_CHECK(Describe(Parse(again)) == Describe(entries), again);
    if (entries.empty()) return 0;

    // A record cut short after them (as a crash during its append leaves it) records nothing.
    const fl::JournalEntry& first = entries.front();
    const std::string next = fl::JournalRecordLine(first.Id + 1, first.Kind, first.Fields);
    const std::string torn = again + next.substr(0, (size % (next.size() - 1)) + 1);
    FUZZ_CHECK(Describe(Parse(torn)) == Describe(entries), torn);

    // The resolution of the first entry takes that one alone away.
    std::vector<fl::JournalEntry> rest(entries.begin() + 1, entries.end());
    FUZZ_CHECK(Describe(Parse(again + "-" + std::to_string(first.Id) + "\n")) == Describe(rest), again);
    return 0;
}

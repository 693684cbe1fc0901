// Key material in memory given back to the allocator: the key derivations and the key slots
// zero every buffer that held key digits before it is freed. This program replaces the
// allocation functions to look into every block freed while a derivation runs.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/Keys.h"

namespace {

// The units looked for, in static storage so that the pattern itself is never freed.
char16_t gPattern[16];
bool gWatching = false;
int gFound = 0;

void Scan(void* p) {
    if (!gWatching || !p) return;
    const size_t size = malloc_usable_size(p);
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i + sizeof gPattern <= size; ++i)
        if (std::memcmp(bytes + i, gPattern, sizeof gPattern) == 0) {
            ++gFound;
            return;
        }
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    Scan(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Scan(p);
    std::free(p);
}

namespace {

TEST(KeyBuffers, DerivedKeysLeaveNoDigitsInFreedMemory) {
    struct Case {
        const char* what;
        std::u16string (*derive)(const std::u16string&);
        size_t digitsAt;  // where the key's digest digits begin
    };
    const std::u16string passwords[] = {u"correct horse", std::u16string(200, u'\u00e4')};
    const Case cases[] = {
        {"md5", MakeMd5Key, 0},
        {"sha2", MakeSha2Key, 0},
        {"sha4", MakeSha4Key, 1},  // after the password's own units
    };
    for (const std::u16string& password : passwords) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << password.size() << " units");
            {
                std::u16string key = c.derive(password);
                ASSERT_GE(key.size(), c.digitsAt * password.size() + 16);
                std::memcpy(gPattern, key.data() + c.digitsAt * password.size(), sizeof gPattern);
                WipeKeyString(key);
            }
            gFound = 0;
            gWatching = true;
            {
                // Derived, stored, replaced by another key, and the slot wiped at the end.
                std::u16string slot;
                StoreKey(slot, c.derive(password));
                StoreKey(slot, c.derive(u"another"));
                WipeKeyString(slot);
            }
            gWatching = false;
            EXPECT_EQ(gFound, 0);
        }
    }
}

}  // namespace

// Plain data does not stay in freed memory: the buffers that carry a file's bytes through a
// run (the batches of a transfer, written behind or not, and the copy buffer of a move across
// file systems) are zeroed before they are freed, so a whole encode or decode leaves none. This program's own operator delete looks
// for the plain bytes in every block freed while a call runs.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "engine/BlockBatches.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "platform/file/FileLayer.h"
#include "tests/engine/EngineFixture.h"

namespace {

const char kMarker[] = "<plain text that must not outlive its buffer>";
std::atomic<bool> gWatching{false};
std::atomic<int> gFreedWithMarker{0};

// A block freed while a call is watched is searched; any other is cleared, so that a block
// the call gets again holds only what the call itself wrote there.
void Look(void* p) {
    if (!p) return;
    const size_t n = malloc_usable_size(p);
    if (!gWatching.load(std::memory_order_relaxed)) std::memset(p, 0, n);
    else if (memmem(p, n, kMarker, sizeof kMarker - 1)) gFreedWithMarker.fetch_add(1);
}

// The number of freed blocks that held the marker while call ran.
int FreedWithMarker(const std::function<void()>& call) {
    gFreedWithMarker = 0;
    gWatching = true;
    call();
    gWatching = false;
    return gFreedWithMarker.load();
}

std::string PlainContent(size_t size) {
    std::string s;
    while (s.size() < size) s += kMarker;
    s.resize(size);
    return s;
}

}  // namespace

void* operator new(size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    Look(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

class FreedBuffers : public enginetest::EngineRun {};

TEST_F(FreedBuffers, TransfersLeaveNoPlainBytesInFreedMemory) {
    // One batch on the calling thread, and a contents written behind through a ring of them.
    for (size_t size : {size_t(70000), size_t(3 * run::MaxBatch + 12345)}) {
        SCOPED_TRACE(size);
        vctest::writeFile(dir.file("in"), PlainContent(size));
        fl::FileHandle in, out;
        ASSERT_EQ(fl::OpenRead(dir.file("in"), in.ref()), 0);
        ASSERT_EQ(fl::CreateAlways(dir.file("out"), out.ref()), 0);
        bool stopped = false;
        int code = -1;
        EXPECT_EQ(FreedWithMarker([&] {
                      code = run::TransferBlocks(in.get(), out.get(), int64_t(size), run::BlockSize, false,
                                                 [](uint8_t*, size_t) { return true; }, stopped);
                  }),
                  0);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(vctest::readFile(dir.file("out")), PlainContent(size));
    }
}

TEST_F(FreedBuffers, CopyLeavesNoPlainBytesInFreedMemory) {
    vctest::writeFile(dir.file("plain"), PlainContent(200000));
    int code = -1;
    EXPECT_EQ(FreedWithMarker([&] { code = fl::CopyFile(dir.file("plain"), dir.file("copy")); }), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vctest::readFile(dir.file("copy")), PlainContent(200000));
}

// The whole runs: encoding and decoding, in place and beside the source, with a content that
// is written behind.
TEST_F(FreedBuffers, EncodeAndDecodeLeaveNoPlainBytesInFreedMemory) {
    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "beside the source");
        const std::string source = dir.file(inPlace ? "in-place.txt" : "beside.txt");
        vctest::writeFile(source, PlainContent(3 * run::MaxBatch + 999));
        std::string encoded, decoded;
        EXPECT_EQ(FreedWithMarker([&] {
                      EncodeFile(encoded, source, nullptr, nullptr, nullptr, nullptr, nullptr, inPlace);
                  }),
                  0);
        EXPECT_EQ(FreedWithMarker([&] {
                      DecodeFile(decoded, encoded, nullptr, nullptr, nullptr, nullptr, nullptr, inPlace);
                  }),
                  0);
        EXPECT_EQ(vctest::readFile(decoded), PlainContent(3 * run::MaxBatch + 999));
    }
}

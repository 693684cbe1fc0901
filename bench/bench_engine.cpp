// Throughput of the protected-file runs on a file in the page cache, against baselines
// measured in the same run: a plain 32 KiB read-and-write copy for encoding and decoding,
// three overwrite passes with fsync for wiping. Prints MB/s, the ratios and peak memory.
//   bench_engine [MiB] [folder]      (defaults: 256, $TMPDIR or /tmp)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/Cipher.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/Hooks.h"
#include "engine/Keys.h"
#include "engine/Wipe.h"

namespace {

constexpr size_t Block = 32768;

double Seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs; prepare runs untimed before each.
double Best(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        prepare();
        best = std::min(best, Seconds(work));
    }
    return best;
}

void WriteRandomFile(const std::string& path, size_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<uint8_t> buf(1 << 20);
    std::mt19937_64 rng(42);
    for (size_t done = 0; done < bytes; done += buf.size()) {
        for (size_t i = 0; i < buf.size(); i += 8) {
            uint64_t v = rng();
            std::memcpy(&buf[i], &v, 8);
        }
        size_t n = std::min(buf.size(), bytes - done);
        if (::write(fd, buf.data(), n) != ssize_t(n)) std::perror("write");
    }
    ::close(fd);
}

void PlainCopy(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    static uint8_t buf[Block];
    ssize_t n;
    while ((n = ::read(in, buf, Block)) > 0)
        if (::write(out, buf, size_t(n)) != n) std::perror("write");
    ::close(in);
    ::close(out);
}

void PlainOverwrite(const std::string& path, size_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY);
    static uint8_t buf[Block];
    for (uint8_t pattern : {0x00, 0xFF, 0x00}) {
        std::memset(buf, pattern, Block);
        ::lseek(fd, 0, SEEK_SET);
        for (size_t done = 0; done < bytes; done += Block)
            if (::write(fd, buf, Block) != ssize_t(Block)) std::perror("write");
        ::fsync(fd);
    }
    ::close(fd);
    ::unlink(path.c_str());
}

void CopyFile(const std::string& from, const std::string& to) {
    ::unlink(to.c_str());
    PlainCopy(from, to);
}

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void CipherOnly() {
    std::vector<uint8_t> buf(Block);
    for (size_t i = 0; i < Block; ++i) buf[i] = uint8_t(i * 7);
    const size_t total = size_t(1) << 30;
    struct Form {
        const char* name;
        void (TCipherState::*encode)(uint8_t*, size_t);
        void (TCipherState::*decode)(uint8_t*, size_t);
    };
    const Form forms[] = {
        {"per byte", &TCipherState::EncodeBlockPerByte, &TCipherState::DecodeBlockPerByte},
        {"SSE2", &TCipherState::EncodeBlockSse2, &TCipherState::DecodeBlockSse2},
        {"AVX2", &TCipherState::EncodeBlockAvx2, &TCipherState::DecodeBlockAvx2},
    };
    std::printf("cipher alone on a 32 KiB block (AVX2 %s):\n", TCipherState::HasAvx2() ? "present" : "absent");
    for (const Form& f : forms) {
        TCipherState s;
        s.SetUp(Sha4Key, Sha4Seed, 0x5A);
        size_t bytes = f.encode == &TCipherState::EncodeBlockPerByte ? total / 8 : total;
        double enc = Seconds([&] {
            for (size_t done = 0; done < bytes; done += Block) (s.*f.encode)(buf.data(), Block);
        });
        double dec = Seconds([&] {
            for (size_t done = 0; done < bytes; done += Block) (s.*f.decode)(buf.data(), Block);
        });
        std::printf("  %-8s encode %8.0f MB/s   decode %8.0f MB/s\n", f.name, bytes / enc / 1e6, bytes / dec / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? size_t(std::atol(argv[1])) : 256;
    std::string base = argc > 2 ? argv[2] : (getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string folderTemplate = base + "/bench-engine-XXXXXX";
    std::vector<char> t(folderTemplate.begin(), folderTemplate.end());
    t.push_back('\0');
    if (!mkdtemp(t.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = t.data();
    std::string workTemplate = base + "/bench-engine-work-XXXXXX";
    std::vector<char> w(workTemplate.begin(), workTemplate.end());
    w.push_back('\0');
    if (!mkdtemp(w.data())) return 1;
    WorkFolder = w.data();

    EngineHooks().ProcessMessages = [] {};
    EngineHooks().StatusText = [](int) { return std::string(); };
    StoreKey(Sha4Key, MakeSha4Key(u"bench password"));
    Sha4Seed = int(Sha4Key.size());

    CipherOnly();

    const size_t bytes = mib << 20;
    const std::string plain = folder + "/plain.bin", copy = folder + "/copy.bin";
    const std::string encoded = folder + "/plain(1).bin";
    const std::string scratch = folder + "/scratch.bin", scratchEnc = folder + "/scratch-enc.bin";
    WriteRandomFile(plain, bytes);
    PlainCopy(plain, copy);  // warm the page cache
    ::unlink(copy.c_str());
    long peakBefore = PeakKiB();
    std::printf("\nfile of %zu MiB in %s (page cache), no-op hooks, best of %d rounds alternating with the baseline:\n", mib, folder.c_str(), 5);

    std::string result;
    auto mbps = [&](double s) { return bytes / s / 1e6; };
    // Each measurement alternates with its baseline, round by round, and keeps the best of
    // each, so that a busy machine slows both alike.
    const int rounds = 5;
    struct Pair {
        double baseline = 1e30, subject = 1e30;
    };
    auto compare = [&](const std::function<void()>& prepareBase, const std::function<void()>& base,
                       const std::function<void()>& prepare, const std::function<void()>& work) {
        Pair p;
        for (int i = 0; i < rounds; ++i) {
            p.baseline = std::min(p.baseline, Best(1, prepareBase, base));
            p.subject = std::min(p.subject, Best(1, prepare, work));
        }
        return p;
    };
    auto copyPrepare = [&] { ::unlink(copy.c_str()); };
    auto copyRun = [&] { PlainCopy(plain, copy); };
    const std::string decodedName = folder + "/plain(2).bin";
    ::unlink(encoded.c_str());
    EncodeFile(result, plain, nullptr, nullptr, nullptr, nullptr, nullptr, false);  // for decoding

    Pair encode = compare(copyPrepare, copyRun, [&] { ::unlink((folder + "/plain(3).bin").c_str()); },
                          [&] { EncodeFile(result, plain, nullptr, nullptr, nullptr, nullptr, nullptr, false); });
    ::unlink((folder + "/plain(3).bin").c_str());
    // Decoding reads the protected file, so its baseline copies that file.
    Pair decode = compare(copyPrepare, [&] { PlainCopy(encoded, copy); }, [&] { ::unlink(decodedName.c_str()); },
                          [&] { DecodeFile(result, encoded, nullptr, nullptr, nullptr, nullptr, nullptr, false); });
    ::unlink(decodedName.c_str());
    ::unlink(copy.c_str());
    auto scratchPrepare = [&] { CopyFile(plain, scratch); };
    auto overwriteRun = [&] { PlainOverwrite(scratch, bytes); };
    Pair wipe = compare(scratchPrepare, overwriteRun, scratchPrepare, [&] { WipeFile(scratch, nullptr, nullptr, nullptr); });
    Pair encodeInPlace = compare(scratchPrepare, overwriteRun, scratchPrepare, [&] {
        EncodeFile(result, scratch, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    });
    auto scratchEncPrepare = [&] { CopyFile(encoded, scratchEnc); };
    Pair decodeInPlace = compare(scratchPrepare, overwriteRun, scratchEncPrepare, [&] {
        DecodeFile(result, scratchEnc, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    });
    const double tCopy = encode.baseline;

    std::printf("  plain 32 KiB copy        %8.0f MB/s (of the plain file), %.0f MB/s (of the protected file)\n",
                mbps(encode.baseline), mbps(decode.baseline));
    std::printf("  EncodeFile beside        %8.0f MB/s   ratio %.2f (target >= 0.80)\n", mbps(encode.subject),
                encode.baseline / encode.subject);
    std::printf("  DecodeFile beside        %8.0f MB/s   ratio %.2f (target >= 0.80)\n", mbps(decode.subject),
                decode.baseline / decode.subject);
    std::printf("  3 overwrite passes+fsync %8.0f MB/s\n", mbps(wipe.baseline));
    std::printf("  WipeFile                 %8.0f MB/s   ratio %.2f (target >= 0.90)\n", mbps(wipe.subject),
                wipe.baseline / wipe.subject);
    // In place a run also fsyncs its result and wipes its source: compared with a copy plus
    // the three overwrite passes.
    std::printf("  EncodeFile in place      %8.0f MB/s   ratio %.2f against copy + overwrite passes\n",
                mbps(encodeInPlace.subject), (tCopy + encodeInPlace.baseline) / encodeInPlace.subject);
    std::printf("  DecodeFile in place      %8.0f MB/s   ratio %.2f against copy + overwrite passes\n",
                mbps(decodeInPlace.subject), (tCopy + decodeInPlace.baseline) / decodeInPlace.subject);
    std::printf("  peak resident memory: %ld KiB after the set-up, %ld KiB after all runs\n", peakBefore, PeakKiB());

    for (const std::string& f : {plain, copy, encoded, scratch, scratchEnc}) ::unlink(f.c_str());
    ::rmdir(folder.c_str());
    ::rmdir(WorkFolder.c_str());
    return 0;
}

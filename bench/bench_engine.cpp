// Throughput of the protected-file runs on a file in the page cache, against baselines
// measured in the same run: the faster of two plain read-and-write copies (32 KiB and 1 MiB
// buffers) for encoding and decoding, three 32 KiB overwrite passes with fsync for wiping,
// and their sum for the runs in place (a file replaced or wiped is on the disk before each
// run, as a stored file is; that fsync is not timed). Prints MB/s, the ratios, whether each target is met
// and what the runs added to the peak memory. On more than one processor the runs write behind
// on a helper thread; `taskset -c 0 bench_engine` measures them on one.
//   bench_engine [MiB] [folder]      (defaults: 256, $TMPDIR or /tmp)
#include <fcntl.h>
#include <sched.h>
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
constexpr size_t BigBlock = size_t(1) << 20;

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

void PlainCopy(const std::string& from, const std::string& to, size_t buffer) {
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    static uint8_t buf[BigBlock];
    ssize_t n;
    while ((n = ::read(in, buf, buffer)) > 0)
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

// A copy of from, on the disk like a stored file (the fsync is not timed).
void CopyFile(const std::string& from, const std::string& to) {
    ::unlink(to.c_str());
    PlainCopy(from, to, BigBlock);
    int fd = ::open(to.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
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
    PlainCopy(plain, copy, BigBlock);  // warm the page cache
    ::unlink(copy.c_str());
    long peakBefore = PeakKiB();
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int processors = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    std::printf("\nfile of %zu MiB in %s (page cache), %d processor%s, no-op hooks, best of %d rounds alternating "
                "with the baselines:\n",
                mib, folder.c_str(), processors, processors == 1 ? "" : "s", 5);

    std::string result;
    auto mbps = [&](double s) { return bytes / s / 1e6; };
    // Each run alternates with its baselines, round by round, and keeps the best time of
    // each, so that a busy machine slows them alike.
    const int rounds = 5;
    struct Timed {
        std::function<void()> prepare, work;
    };
    struct Measured {
        std::vector<double> baselines;
        double subject = 1e30;
    };
    auto measure = [&](const std::vector<Timed>& baselines, const Timed& subject) {
        Measured m;
        m.baselines.assign(baselines.size(), 1e30);
        for (int i = 0; i < rounds; ++i) {
            for (size_t b = 0; b < baselines.size(); ++b)
                m.baselines[b] = std::min(m.baselines[b], Best(1, baselines[b].prepare, baselines[b].work));
            m.subject = std::min(m.subject, Best(1, subject.prepare, subject.work));
        }
        return m;
    };
    auto copyPrepare = [&] { ::unlink(copy.c_str()); };
    // The two plain copies of a file: with 32 KiB and with 1 MiB buffers.
    auto copies = [&](const std::string& from) {
        return std::vector<Timed>{{copyPrepare, [&, from] { PlainCopy(from, copy, Block); }},
                                  {copyPrepare, [&, from] { PlainCopy(from, copy, BigBlock); }}};
    };
    auto withOverwrite = [&](std::vector<Timed> baselines, const Timed& overwrite) {
        baselines.push_back(overwrite);
        return baselines;
    };
    const std::string decodedName = folder + "/plain(2).bin";
    ::unlink(encoded.c_str());
    EncodeFile(result, plain, nullptr, nullptr, nullptr, nullptr, nullptr, false);  // for decoding

    Measured encode = measure(copies(plain), {[&] { ::unlink((folder + "/plain(3).bin").c_str()); }, [&] {
                                                  EncodeFile(result, plain, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, false);
                                              }});
    ::unlink((folder + "/plain(3).bin").c_str());
    // Decoding reads the protected file, so its baselines copy that file.
    Measured decode = measure(copies(encoded), {[&] { ::unlink(decodedName.c_str()); }, [&] {
                                                    DecodeFile(result, encoded, nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, false);
                                                }});
    ::unlink(decodedName.c_str());
    auto scratchPrepare = [&] { CopyFile(plain, scratch); };
    const Timed overwrite{scratchPrepare, [&] { PlainOverwrite(scratch, bytes); }};
    Measured wipe = measure({overwrite}, {scratchPrepare, [&] { WipeFile(scratch, nullptr, nullptr, nullptr); }});
    // In place a run also fsyncs its result and wipes its source: compared with the faster
    // copy plus the three overwrite passes.
    Measured encodeInPlace = measure(withOverwrite(copies(plain), overwrite), {scratchPrepare, [&] {
                                         EncodeFile(result, scratch, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    true);
                                     }});
    Measured decodeInPlace =
        measure(withOverwrite(copies(encoded), overwrite), {[&] { CopyFile(encoded, scratchEnc); }, [&] {
                    DecodeFile(result, scratchEnc, nullptr, nullptr, nullptr, nullptr, nullptr, true);
                }});
    ::unlink(copy.c_str());

    auto faster = [](const Measured& m) { return std::min(m.baselines[0], m.baselines[1]); };
    bool allMet = true;
    auto report = [&](const char* name, const Measured& m, double baseline, double target, const char* against) {
        const double ratio = baseline / m.subject;
        const bool met = ratio >= target;
        allMet = allMet && met;
        std::printf("  %-24s %8.0f MB/s   ratio %.2f against %s (target >= %.2f): %s\n", name, mbps(m.subject),
                    ratio, against, target, met ? "met" : "NOT MET");
    };
    std::printf("  plain copy, 32 KiB       %8.0f MB/s (of the plain file), %.0f MB/s (of the protected file)\n",
                mbps(encode.baselines[0]), mbps(decode.baselines[0]));
    std::printf("  plain copy, 1 MiB        %8.0f MB/s (of the plain file), %.0f MB/s (of the protected file)\n",
                mbps(encode.baselines[1]), mbps(decode.baselines[1]));
    std::printf("  3 overwrite passes+fsync %8.0f MB/s\n", mbps(wipe.baselines[0]));
    report("EncodeFile beside", encode, faster(encode), 0.90, "the faster copy");
    report("DecodeFile beside", decode, faster(decode), 0.90, "the faster copy");
    report("EncodeFile in place", encodeInPlace, faster(encodeInPlace) + encodeInPlace.baselines[2], 0.95,
           "copy + overwrite passes");
    report("DecodeFile in place", decodeInPlace, faster(decodeInPlace) + decodeInPlace.baselines[2], 0.95,
           "copy + overwrite passes");
    report("WipeFile", wipe, wipe.baselines[0], 0.90, "the overwrite passes");
    // What the runs added to the peak, whatever the file size: their buffers and helper thread
    // (and the baselines' own small buffers, so it is an upper bound).
    const long peakAfter = PeakKiB(), grown = peakAfter - peakBefore;
    const bool memoryMet = grown < 8 * 1024;
    allMet = allMet && memoryMet;
    std::printf("  peak resident memory: %ld KiB after the set-up, %ld KiB after all runs: %ld KiB more "
                "(target under 8192 KiB): %s\n",
                peakBefore, peakAfter, grown, memoryMet ? "met" : "NOT MET");
    std::printf("%s\n", allMet ? "all targets met" : "some targets NOT MET");

    for (const std::string& f : {plain, copy, encoded, scratch, scratchEnc}) ::unlink(f.c_str());
    ::rmdir(folder.c_str());
    ::rmdir(WorkFolder.c_str());
    return 0;
}

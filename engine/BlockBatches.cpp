#include "engine/BlockBatches.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/file/FileLayer.h"

namespace run {

namespace {

using Clock = std::chrono::steady_clock;

// A batch that kept the caller waiting less than this may double; one that kept it waiting
// longer than SlowBatch is halved. Between the two the size stays, so that it does not swing.
constexpr auto FastBatch = std::chrono::milliseconds(5);
constexpr auto SlowBatch = std::chrono::milliseconds(20);

// Buffers of a transfer that overlaps its reads, work and writes: one being read into, one
// worked on, one being written out.
constexpr int AheadSlots = 3;

// Whether this process may run on more than one processor: on one, helper threads would only
// take turns with the caller.
bool SeveralProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return false;
    return CPU_COUNT(&set) > 1;
}

// Length of block number index of a contents whose first block is `first` bytes.
size_t BlockLength(int64_t index, size_t first) { return index == 0 ? first : BlockSize; }

// The reads and writes of one transfer, each into or out of one of a ring of buffers (slots).
// A slot goes round: read into, worked on by the caller, written out, read into again. With
// helpers, one thread reads ahead and another writes behind while the caller works; without,
// each read and write runs at once on the calling thread. Either way the reads keep their
// order and the writes theirs, so the file positions are those of a plain loop. After a failed
// read nothing more is read; after a failed write nothing more is written (a later write would
// leave a gap) or read.
class Transfer {
public:
    Transfer(int in, int out, bool writeback, size_t bufferBytes, bool helpers)
        : in_(in), out_(out), writeback_(writeback), count_(helpers ? AheadSlots : 1) {
        for (int i = 0; i < count_; ++i) slots_[i].data.reset(new uint8_t[bufferBytes]);
        if (helpers) {
            reader_ = std::thread([this] { ReadLoop(); });
            writer_ = std::thread([this] { WriteLoop(); });
        }
    }
    // Waits for the writes handed over, then ends the helpers (a read under way is finished).
    ~Transfer() {
        Drain();
        if (reader_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            reader_.join();
            writer_.join();
        }
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    int Slots() const { return count_; }
    uint8_t* Data(int slot) { return slots_[slot].data.get(); }

    // Whether a read into the slot was asked for and not yet taken.
    bool ReadAsked(int slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        return slots_[slot].readWanted || slots_[slot].readDone;
    }

    // Asks for n bytes into the slot, in turn after the reads asked for before; its earlier
    // contents are written out first. Slots are asked for in ring order.
    void AskRead(int slot, size_t n) {
        Timed timed(waited_);
        std::unique_lock<std::mutex> lock(mutex_);
        slots_[slot].readBytes = n;
        slots_[slot].readWanted = true;
        if (!reader_.joinable())
            Read(slots_[slot], lock);
        else
            changed_.notify_all();
    }

    // Waits for the slot's read: its code and the bytes read.
    int TakeRead(int slot, size_t& got) {
        Timed timed(waited_);
        std::unique_lock<std::mutex> lock(mutex_);
        Slot& s = slots_[slot];
        changed_.wait(lock, [&] { return s.readDone; });
        s.readDone = false;
        got = s.got;
        return s.readCode;
    }

    // Hands the slot's first n bytes over to be written, after the writes handed over before.
    void Write(int slot, size_t n) {
        Timed timed(waited_);
        std::unique_lock<std::mutex> lock(mutex_);
        slots_[slot].writeBytes = n;
        slots_[slot].writeWanted = true;
        if (!writer_.joinable())
            WriteOut(slots_[slot], lock);
        else
            changed_.notify_all();
    }

    // The code of the first failed write so far, or 0.
    int WriteFailure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writeFailed_;
    }

    // Waits until every write handed over is done: the first failed write's code, or 0.
    int Drain() {
        Timed timed(waited_);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            for (int i = 0; i < count_; ++i)
                if (slots_[i].writeWanted) return false;
            return true;
        });
        return writeFailed_;
    }

    // The time the caller spent waiting for reads and writes (or doing them) since the last call.
    Clock::duration TakeWaited() { return std::exchange(waited_, Clock::duration::zero()); }

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> data;
        size_t readBytes = 0, got = 0, writeBytes = 0;
        int readCode = 0;
        bool readWanted = false;   // asked for, not yet read
        bool readDone = false;     // read, not yet taken
        bool writeWanted = false;  // handed over, not yet written
    };
    struct Timed {
        explicit Timed(Clock::duration& sum) : sum_(sum), start_(Clock::now()) {}
        ~Timed() { sum_ += Clock::now() - start_; }
        Clock::duration& sum_;
        Clock::time_point start_;
    };

    // Reads into the slot with the lock released; the outcome is recorded under it.
    void Read(Slot& s, std::unique_lock<std::mutex>& lock) {
        size_t got = 0;
        int code = writeFailed_ != 0 ? writeFailed_ : readFailed_;
        if (code == 0) {
            lock.unlock();
            code = fl::Read(in_, s.data.get(), s.readBytes, got);
            lock.lock();
            if (code != 0) readFailed_ = code;
        }
        s.got = got;
        s.readCode = code;
        s.readWanted = false;
        s.readDone = true;
    }

    void WriteOut(Slot& s, std::unique_lock<std::mutex>& lock) {
        if (writeFailed_ == 0) {
            lock.unlock();
            int code = fl::WriteAll(out_, s.data.get(), s.writeBytes);
            if (code == 0 && writeback_) fl::StartWriteback(out_);
            lock.lock();
            if (code != 0) writeFailed_ = code;
        }
        s.writeWanted = false;
    }

    void ReadLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (int next = 0;; next = (next + 1) % count_) {
            Slot& s = slots_[next];
            changed_.wait(lock, [&] { return stop_ || (s.readWanted && !s.writeWanted); });
            if (stop_) return;
            Read(s, lock);
            changed_.notify_all();
        }
    }

    void WriteLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (int next = 0;; next = (next + 1) % count_) {
            Slot& s = slots_[next];
            changed_.wait(lock, [&] { return stop_ || s.writeWanted; });
            if (!s.writeWanted) return;  // stopped with nothing left to write
            WriteOut(s, lock);
            changed_.notify_all();
        }
    }

    const int in_, out_;
    const bool writeback_;
    const int count_;
    Slot slots_[AheadSlots];
    std::mutex mutex_;
    std::condition_variable changed_;
    int readFailed_ = 0, writeFailed_ = 0;
    bool stop_ = false;
    Clock::duration waited_{};
    std::thread reader_, writer_;  // last: they start when everything else is in place
};

}  // namespace

void BatchSize::Adapt(Clock::duration waited) {
    if (waited < FastBatch && Bytes() < MaxBatch)
        blocks_ *= 2;
    else if (waited > SlowBatch && blocks_ > 1)
        blocks_ /= 2;
}

size_t BatchBufferBytes(int64_t count) {
    if (count >= int64_t(MaxBatch)) return MaxBatch;
    size_t blocks = count <= 0 ? 1 : (size_t(count) + BlockSize - 1) / BlockSize;
    return blocks * BlockSize;
}

int TransferBlocks(int in, int out, int64_t count, size_t first, bool writeback,
                   const std::function<bool(uint8_t* data, size_t n)>& work, bool& stopped) {
    stopped = false;
    if (count <= 0) return 0;
    // The blocks of a batch end on block boundaries of a contents that starts BlockSize - first
    // bytes into its first block.
    const int64_t span = count + int64_t(BlockSize - first);
    // A contents of more than one full batch is read ahead and written behind while the
    // blocks are worked on, where there is a processor for the helpers.
    static const bool helpersRunAlongside = SeveralProcessors();
    Transfer io(in, out, writeback, BatchBufferBytes(span), span > int64_t(MaxBatch) && helpersRunAlongside);
    BatchSize batch;

    int64_t asked = 0;      // bytes of count asked for so far
    int64_t askIndex = 0;   // number of the next block to ask for
    // Whole blocks, as many as fit the batch and the loop still asks for; once the count is
    // asked for, one more block, as a loop of single blocks reads one more while the count is
    // not in.
    auto plan = [&]() {
        size_t bytes = 0;
        while (asked < count) {
            size_t n = BlockLength(askIndex, first);
            if (bytes + n > batch.Bytes()) break;
            bytes += n;
            asked += int64_t(n);
            ++askIndex;
        }
        return bytes > 0 ? bytes : BlockLength(askIndex, first);
    };
    for (int slot = 0; slot < io.Slots() && (slot == 0 || asked < count); ++slot) io.AskRead(slot, plan());

    int64_t done = 0;   // bytes handed to work
    int64_t index = 0;  // number of the next block handed to work
    for (int slot = 0; done < count; slot = (slot + 1) % io.Slots()) {
        if (!io.ReadAsked(slot)) io.AskRead(slot, plan());  // the source came short so far
        size_t got = 0;
        int e = io.TakeRead(slot, got);
        if (e == 0 && got == 0) e = ENODATA;  // the source ended before its size
        if (e != 0) {
            // A failed write came before this read in a plain loop.
            int w = io.Drain();
            return w != 0 ? w : e;
        }

        uint8_t* data = io.Data(slot);
        size_t taken = 0;  // bytes of the batch handed to work
        try {
            while (taken < got && !stopped) {
                size_t n = std::min(BlockLength(index, first), got - taken);
                stopped = !work(data + taken, n);
                taken += n;
                done += int64_t(n);
                ++index;
            }
        } catch (...) {
            // The blocks done so far are written, as a loop of single blocks would have.
            io.Write(slot, taken);
            io.Drain();
            throw;
        }
        io.Write(slot, taken);
        if (stopped || io.WriteFailure() != 0) return io.Drain();
        batch.Adapt(io.TakeWaited());
        if (asked < count) io.AskRead(slot, plan());
    }
    return io.Drain();
}

}  // namespace run

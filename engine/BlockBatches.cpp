#include "engine/BlockBatches.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/Keys.h"
#include "platform/file/FileLayer.h"

namespace run {

namespace {

using Clock = std::chrono::steady_clock;

// A batch that kept the caller waiting less than this may double; one that kept it waiting
// longer than SlowBatch is halved. Between the two the size stays, so that it does not swing.
constexpr auto FastBatch = std::chrono::milliseconds(5);
constexpr auto SlowBatch = std::chrono::milliseconds(20);

// Buffers of a transfer that writes behind: one being read into and worked on, the others
// being written out.
constexpr int BehindSlots = 3;

// Whether this process may run on more than one processor: on one, a helper thread would only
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
// The caller reads into a slot, works on it and hands it over to be written. With a helper,
// one thread writes the slots out in turn while the caller reads and works on the next; a slot
// is read into again only once its earlier contents are written. Without, each write runs at
// once on the calling thread. The reads are the caller's own, in order, and the writes keep
// theirs, so the file positions are those of a plain loop. After a failed write nothing more
// is written (a later write would leave a gap) or read. The slots hold plain data on one side
// of the cipher: they are zeroed before they are freed.
class Transfer {
public:
    Transfer(int in, int out, bool writeback, size_t bufferBytes, bool helper)
        : in_(in), out_(out), writeback_(writeback), count_(helper ? BehindSlots : 1),
          bufferBytes_(bufferBytes) {
        for (int i = 0; i < count_; ++i) slots_[i].data.reset(new uint8_t[bufferBytes]);
        if (helper) writer_ = std::thread([this] { WriteLoop(); });
    }
    // Waits for the writes handed over, then ends the helper.
    ~Transfer() {
        Drain();
        if (writer_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            writer_.join();
        }
        for (int i = 0; i < count_; ++i) SecureZero(slots_[i].data.get(), bufferBytes_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    int Slots() const { return count_; }
    uint8_t* Data(int slot) { return slots_[slot].data.get(); }

    // Reads up to n bytes into the slot once its earlier contents are written: the read's
    // code (a failed write's, when one came first) and the bytes read.
    int Read(int slot, size_t n, size_t& got) {
        Timed timed(waited_);
        got = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !slots_[slot].writeWanted; });
        if (writeFailed_ != 0) return writeFailed_;
        lock.unlock();
        return fl::Read(in_, slots_[slot].data.get(), n, got);
    }

    // Hands the slot's first n bytes over to be written, after the writes handed over before;
    // last tells that no batch follows.
    void Write(int slot, size_t n, bool last = false) {
        Timed timed(waited_);
        std::unique_lock<std::mutex> lock(mutex_);
        slots_[slot].writeBytes = n;
        slots_[slot].writeWanted = true;
        slots_[slot].last = last;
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

    // The time the caller spent in reads and in waiting for writes (or doing them) since the
    // last call.
    Clock::duration TakeWaited() { return std::exchange(waited_, Clock::duration::zero()); }

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> data;
        size_t writeBytes = 0;
        bool writeWanted = false;  // handed over, not yet written
        bool last = false;         // the transfer's last batch
    };
    struct Timed {
        explicit Timed(Clock::duration& sum) : sum_(sum), start_(Clock::now()) {}
        ~Timed() { sum_ += Clock::now() - start_; }
        Clock::duration& sum_;
        Clock::time_point start_;
    };

    // Writes the slot out with the lock released; the outcome is recorded under it.
    void WriteOut(Slot& s, std::unique_lock<std::mutex>& lock) {
        if (writeFailed_ == 0) {
            // The last batch is left to the fsync that follows the transfer: a writeback started
            // right before it would only be a second call for the same pages.
            const bool startWriteback = writeback_ && !s.last;
            lock.unlock();
            int code = fl::WriteAll(out_, s.data.get(), s.writeBytes);
            if (code == 0 && startWriteback) fl::StartWriteback(out_);
            lock.lock();
            if (code != 0) writeFailed_ = code;
        }
        s.writeWanted = false;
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
    const size_t bufferBytes_;
    Slot slots_[BehindSlots];
    std::mutex mutex_;
    std::condition_variable changed_;
    int writeFailed_ = 0;
    bool stop_ = false;
    Clock::duration waited_{};
    std::thread writer_;  // last: it starts when everything else is in place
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
    // A contents of more than one full batch is written behind while the next batch is read
    // and worked on, where there is a processor for the helper.
    static const bool helperRunsAlongside = SeveralProcessors();
    Transfer io(in, out, writeback, BatchBufferBytes(span), span > int64_t(MaxBatch) && helperRunsAlongside);
    BatchSize batch;
    int64_t done = 0;   // bytes handed to work
    int64_t index = 0;  // number of the next block
    for (int slot = 0; done < count; slot = (slot + 1) % io.Slots()) {
        // Whole blocks, as many as fit the batch and the loop still asks for; at least one,
        // as a loop of single blocks reads one more while the count is not in.
        size_t plan = BlockLength(index, first);
        int64_t planned = done + int64_t(plan);
        for (int64_t i = index + 1; planned < count; ++i) {
            size_t n = BlockLength(i, first);
            if (plan + n > batch.Bytes()) break;
            plan += n;
            planned += int64_t(n);
        }
        size_t got = 0;
        int e = io.Read(slot, plan, got);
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
        io.Write(slot, taken, stopped || done >= count);
        if (stopped || io.WriteFailure() != 0) return io.Drain();
        batch.Adapt(io.TakeWaited());
    }
    return io.Drain();
}

}  // namespace run

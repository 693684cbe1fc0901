// Fault injection: a test makes the nth call of a kind fail with a chosen errno.
#include "platform/file/Faults.h"

#include <unistd.h>

#include <functional>
#include <mutex>
#include <vector>

namespace fl {
namespace detail {

// Holds the pending faults, actions and the crash countdown under one mutex; FaultsArmed tells
// whether any is pending, so that CheckFault pays one relaxed load when none is. The Inject calls
// add entries and raise the flag; TakeFault counts down the entries of the call's kind, fires
// those that are due and lowers the flag through Rearm once nothing is left. Refused steps and
// flush counts are separate atomics, read without the lock.
std::atomic<bool> FaultsArmed{false};

namespace {

struct Pending {
    Op op;
    int remaining;  // calls of this kind still to pass; fires when it reaches 1
    int err;        // 0 for an action
    std::function<void()> action;
};

std::mutex& FaultMutex() {
    static std::mutex m;
    return m;
}

std::vector<Pending>& FaultList() {
    static std::vector<Pending> list;
    return list;
}

// A depth count per thread, so nested BookkeepingScopes stack.
thread_local int Bookkeeping = 0;

int CrashRemaining = 0;  // state-changing calls until the crash; 0 = none pending

bool ChangesState(Op op) {
    switch (op) {
    case Op::Create: case Op::Write: case Op::Fsync: case Op::Move: case Op::Unlink: case Op::Attributes:
        return true;
    default:
        return false;
    }
}

// Indexed by int(Step), one slot per Step value; 0 means the step is not refused.
std::atomic<int> Refusals[3]{};

std::atomic<uint64_t> Fsyncs{0};
std::atomic<uint64_t> RangeSyncs{0};

// Reads the list and CrashRemaining, so the caller must hold FaultMutex.
void Rearm() { FaultsArmed.store(!FaultList().empty() || CrashRemaining > 0, std::memory_order_relaxed); }

}  // namespace

int TakeFault(Op op) {
    std::vector<std::function<void()>> actions;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(FaultMutex());
        // Checked before Bookkeeping, so bookkeeping calls still count towards the crash. With
        // InjectCrash(2), the first state-changing call leaves 1 and the second exits; a Read call
        // counts for nothing.
        if (CrashRemaining > 0 && ChangesState(op) && --CrashRemaining == 0) ::_exit(CrashExitCode);
        // Bookkeeping calls neither fire nor count down injected faults.
        if (Bookkeeping > 0) return 0;
        auto& list = FaultList();
        for (auto it = list.begin(); it != list.end();) {
            if (it->op != op) { ++it; continue; }
            // With InjectFault(Write, 2, EIO), the first Write leaves remaining at 1 and the
            // second fires. When two errors fall due on one call, the earlier entry's errno is
            // returned and both are removed.
            if (it->remaining <= 1) {
                if (it->action) actions.push_back(std::move(it->action));
                else if (result == 0) result = it->err;
                it = list.erase(it);
            } else {
                --it->remaining;
                ++it;
            }
        }
        Rearm();
    }
    // Outside the lock: an action may use the file layer itself (its calls count as any do).
    for (auto& action : actions) action();
    return result;
}

void CountFsync() { Fsyncs.fetch_add(1, std::memory_order_relaxed); }
void CountRangeSync() { RangeSyncs.fetch_add(1, std::memory_order_relaxed); }

int Refusal(Step step) { return Refusals[int(step)].load(std::memory_order_relaxed); }

BookkeepingScope::BookkeepingScope() { ++Bookkeeping; }
BookkeepingScope::~BookkeepingScope() { --Bookkeeping; }

}  // namespace detail

void InjectFault(Op op, int nth, int err) {
    // An nth below 1 or an err of 0 is ignored.
    if (nth < 1 || err == 0) return;
    std::lock_guard<std::mutex> lock(detail::FaultMutex());
    detail::FaultList().push_back({op, nth, err, {}});
    detail::FaultsArmed.store(true, std::memory_order_relaxed);
}

void InjectAction(Op op, int nth, std::function<void()> action) {
    if (nth < 1 || !action) return;
    std::lock_guard<std::mutex> lock(detail::FaultMutex());
    detail::FaultList().push_back({op, nth, 0, std::move(action)});
    detail::FaultsArmed.store(true, std::memory_order_relaxed);
}

void InjectCrash(int nth) {
    if (nth < 1) return;
    std::lock_guard<std::mutex> lock(detail::FaultMutex());
    // Replaces any countdown already pending.
    detail::CrashRemaining = nth;
    detail::Rearm();
}

void RefuseStep(Step step, int err) { detail::Refusals[int(step)].store(err, std::memory_order_relaxed); }

void ClearFaults() {
    for (auto& r : detail::Refusals) r.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(detail::FaultMutex());
    detail::FaultList().clear();
    detail::CrashRemaining = 0;
    detail::Rearm();
}

FlushCounts FlushCount() {
    return {detail::Fsyncs.load(std::memory_order_relaxed), detail::RangeSyncs.load(std::memory_order_relaxed)};
}

bool FaultsPending() {
    std::lock_guard<std::mutex> lock(detail::FaultMutex());
    return !detail::FaultList().empty();
}

}  // namespace fl

// Fault injection: a test makes the nth call of a kind fail with a chosen errno.
#include "platform/file/Faults.h"

#include <mutex>
#include <vector>

namespace fl {
namespace detail {

std::atomic<bool> FaultsArmed{false};

namespace {

struct Pending {
    Op op;
    int remaining;  // calls of this kind still to pass; fires when it reaches 1
    int err;
};

std::mutex& FaultMutex() {
    static std::mutex m;
    return m;
}

std::vector<Pending>& FaultList() {
    static std::vector<Pending> list;
    return list;
}

}  // namespace

int TakeFault(Op op) {
    std::lock_guard<std::mutex> lock(FaultMutex());
    auto& list = FaultList();
    int result = 0;
    for (auto it = list.begin(); it != list.end();) {
        if (it->op != op) { ++it; continue; }
        if (it->remaining <= 1) {
            if (result == 0) result = it->err;
            it = list.erase(it);
        } else {
            --it->remaining;
            ++it;
        }
    }
    FaultsArmed.store(!list.empty(), std::memory_order_relaxed);
    return result;
}

}  // namespace detail

void InjectFault(Op op, int nth, int err) {
    if (nth < 1 || err == 0) return;
    std::lock_guard<std::mutex> lock(detail::FaultMutex());
    detail::FaultList().push_back({op, nth, err});
    detail::FaultsArmed.store(true, std::memory_order_relaxed);
}

void ClearFaults() {
    std::lock_guard<std::mutex> lock(detail::FaultMutex());
    detail::FaultList().clear();
    detail::FaultsArmed.store(false, std::memory_order_relaxed);
}

bool FaultsPending() {
    std::lock_guard<std::mutex> lock(detail::FaultMutex());
    return !detail::FaultList().empty();
}

}  // namespace fl

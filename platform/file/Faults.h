#pragma once
// Internal to the file layer: the check each call makes before it touches the system.
#include <atomic>
#include <cerrno>
#include <string>

#include "platform/file/FileLayer.h"

namespace fl::detail {

extern std::atomic<bool> FaultsArmed;
// The errno that the current call of kind op must fail with, or 0.
int TakeFault(Op op);

// While one lives, the calls of this thread are bookkeeping (the journal's own): injected
// errors pass them by, but they still count towards an injected crash.
class BookkeepingScope {
public:
    BookkeepingScope();
    ~BookkeepingScope();
    BookkeepingScope(const BookkeepingScope&) = delete;
    BookkeepingScope& operator=(const BookkeepingScope&) = delete;
};
// EINVAL for a path that holds a NUL: the system would act on the part before it, a
// different name than the one the caller holds.
inline int CheckPath(const std::string& path) {
    return path.find('\0') == std::string::npos ? 0 : EINVAL;
}

// EINVAL for anything but a single name (empty, ".", "..", or one with a "/"), which the
// steps on an open folder's entries take.
inline int CheckName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
    return CheckPath(name);
}

// Each flush that reaches the system is counted here (FlushCount).
void CountFsync();
void CountRangeSync();

// The errno with which a test refuses step (RefuseStep), or 0.
int Refusal(Step step);

// One relaxed load when nothing is pending.
inline int CheckFault(Op op) {
    if (!FaultsArmed.load(std::memory_order_relaxed)) return 0;
    return TakeFault(op);
}

}  // namespace fl::detail

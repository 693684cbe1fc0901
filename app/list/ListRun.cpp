/*
 * Keeps the shared list generation and paces a listing's event points: Continue lets events
 * through once ListEventInterval milliseconds have passed, and ProcessNow checks the run before
 * and after, since handlers run in between may start a new generation.
 */
#include "app/list/ListRun.h"

#include <QCoreApplication>

namespace {
uint64_t generation = 1;
}

int ListEventInterval = 10;
std::function<void()> ListProcessEvents;

void ProcessListEvents() {
    if (ListProcessEvents)
        ListProcessEvents();
    else
        QCoreApplication::processEvents();
}

uint64_t NewListGeneration() { return ++generation; }
uint64_t CurrentListGeneration() { return generation; }

ListRun::ListRun() : generation_(generation) { timer_.start(); }

bool ListRun::Current() const {
    if (generation_ != generation) return false;
    if (stop_ && stop_()) return false;
    return true;
}

bool ListRun::ProcessNow() {
    if (!Current()) return false;
    if (before_) before_();
    longestGap_ = std::max(longestGap_, timer_.elapsed());
    ++points_;
    ProcessListEvents();
    timer_.restart();
    // Checked again because the events just processed may have started another listing.
    return Current();
}

bool ListRun::Continue() {
    if (ListEventInterval > 0 && timer_.elapsed() < ListEventInterval) return Current();
    return ProcessNow();
}

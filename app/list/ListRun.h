#pragma once
// Long listings (filling, re-listing, searching) run on the GUI thread and let pending events
// through now and then, so any handler may run in between, also one that starts another
// listing. Every run takes the generation current at its start; starting a run or clearing
// the list makes a new generation, and a run whose generation is no longer current stops at
// its next check without touching the list again.
#include <QElapsedTimer>
#include <cstdint>
#include <functional>

// Makes a new generation and returns it: every run begun before stops at its next check.
uint64_t NewListGeneration();
uint64_t CurrentListGeneration();

// Longest time between two event-processing points, in milliseconds (0: at every check).
extern int ListEventInterval;
// How pending events are processed (QCoreApplication::processEvents when empty).
extern std::function<void()> ListProcessEvents;

// Processes pending events the way listings do (ListProcessEvents when set).
void ProcessListEvents();

class ListRun {
public:
    // A run of the current generation (it does not make a new one).
    ListRun();
    // Extra condition that stops the run (checked at every event point), e.g. StopListing.
    void SetStopWhen(std::function<bool()> stop) { stop_ = std::move(stop); }
    // Called just before events are processed, e.g. to show rows gathered so far.
    void SetBeforeEvents(std::function<void()> before) { before_ = std::move(before); }

    // Lets events through when the interval has passed; false once the run must stop.
    bool Continue();
    // Lets events through now; false once the run must stop.
    bool ProcessNow();
    // Whether the run's generation is still current and no stop condition holds.
    bool Current() const;
    uint64_t Generation() const { return generation_; }
    // Number of event-processing points so far and the longest gap between two of them.
    int EventPoints() const { return points_; }
    qint64 LongestGapMs() const { return longestGap_; }

private:
    uint64_t generation_;
    QElapsedTimer timer_;
    std::function<bool()> stop_;
    std::function<void()> before_;
    int points_ = 0;
    qint64 longestGap_ = 0;
};

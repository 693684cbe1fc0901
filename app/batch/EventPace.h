#pragma once
// Pending events during a run of the engine. A run asks for them after every block; a batch
// of small files would ask thousands of times a second, and each time the windows paint what
// changed and wait for the display. The engine's requests are therefore served at most every
// EventPace: input, timers and paints wait that long at most, and the dialog and the list
// repaint at most that often while the engine runs. (The batch dialogs' own points between
// files are served every time: a file refused at once asks the engine for none.)
#include <QElapsedTimer>

// The least time between two event-processing points of a run, in milliseconds.
constexpr int EventPace = 40;

// Processes pending events when EventPace has passed since this last did.
void ProcessEventsPaced();

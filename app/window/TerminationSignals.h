#pragma once
// A termination request from outside (SIGTERM, SIGINT, SIGHUP: session end, Ctrl+C in a
// terminal) closes the main window the ordinary way, so that running work is cancelled and
// the settings are written, instead of ending the process on the spot.
#include <functional>

// Installs the handlers; close runs on the GUI thread once per received signal. Call once,
// after the application object exists.
void CloseOnTerminationSignal(std::function<void()> close);

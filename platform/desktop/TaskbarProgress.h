#pragma once
// Progress of long work on the program's launcher button, sent as the launcher-entry
// "Update" signal on the session bus. Without a session bus every call does nothing.
#include <QString>
#include <cstdint>

class QDBusConnection;

// Desktop file id the signal names: "application://veltrocase.desktop".
QString TaskbarAppUri();

// Connects to the session bus (first step of showing the main window) and clears the
// progress; does nothing more when there is no bus.
void ObtainTaskbarInterface();
// The same with a given bus connection (tests use a private bus).
void ObtainTaskbarInterface(const QDBusConnection& bus);
// Forgets the connection (program end); later calls do nothing.
void ReleaseTaskbarInterface();
bool TaskbarInterfaceAvailable();

// Shows done out of total; done is capped at total. A total of 0 or less shows no progress.
// A fraction within a thousandth of the one last sent is not sent again (its ends always are).
void SetTaskbarProgress(int64_t done, int64_t total);
// Removes the progress display (always sent).
void ClearTaskbarProgress();

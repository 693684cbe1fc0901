#pragma once
// The properties window of files and folders: the desktop file manager's own, asked for on
// the session bus, or our own window where no file manager owns its name there or the file
// manager's call fails.
#include <QStringList>
#include <stdexcept>

class QWidget;

// A properties request that could not be served; its message goes to the status bar.
class PropertiesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file URIs ("file:///...", percent-encoded) of the paths that name an existing entry
// (a dangling link counts), in the order given; a path that names nothing is left out.
QStringList GetFilesDataObject(const QStringList& Paths);

// One properties window for all the paths; nothing for an empty list. Our own window is made
// with owner as its parent and shows without waiting. Throws PropertiesError when no path
// names an entry.
void ShowFileProperties(const QStringList& Paths, QWidget* owner = nullptr);

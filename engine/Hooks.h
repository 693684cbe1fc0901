#pragma once
// The few points where the engine reaches back into the explorer, and the process-wide
// values it reads. The explorer binds the hooks at start; unbound hooks do nothing.
#include <cstdint>
#include <functional>
#include <string>

// A progress bar handed in by a caller. Positions are 64-bit byte counts; the explorer's
// widget adapter scales them to what its widget can show.
class ProgressBar {
public:
    virtual ~ProgressBar() = default;
    virtual void SetMin(int64_t value) = 0;
    virtual void SetMax(int64_t value) = 0;
    virtual void SetPosition(int64_t value) = 0;
    virtual int64_t Min() const = 0;
    virtual int64_t Max() const = 0;
    virtual int64_t Position() const = 0;
};

// A text label handed in by a caller (UTF-8 caption).
class Label {
public:
    virtual ~Label() = default;
    virtual void SetCaption(const std::string& text) = 0;
};

struct EngineHookSet {
    // Text of language table entry n (UTF-8). May throw for an entry beyond the table.
    std::function<std::string(int n)> StatusText;
    // Handles queued window events before it returns; may raise CancelFlag.
    std::function<void()> ProcessMessages;
    // Taskbar button progress; called only in open-in-place mode.
    std::function<void(int64_t done, int64_t total)> SetTaskbarProgress;
    // Adds a row for an existing file (full path) to the main list.
    std::function<void(const std::string& fullPath)> AddFileToList;
    // Removes the main list's row of the file with this full path.
    std::function<void(const std::string& fullPath)> RemoveFileFromList;
};

// The hooks in force; the explorer assigns its members at start.
EngineHookSet& EngineHooks();

// 1 asks the running encode, decode, wipe or batch to stop after its current block or item.
extern volatile int CancelFlag;
// Not empty in open-in-place mode (UTF-8 path).
extern std::string CommandLineFile;
// Existing private folder for the work files of in-place runs (UTF-8 path).
extern std::string WorkFolder;

#pragma once
// Launchers on the user's desktop: a freedesktop .desktop entry that starts one program with
// one argument. Every text handed in may come from a file name, so each is written as data:
// the Exec line quotes every argument and escapes what the launcher would otherwise read as
// quoting, expansion or a field code, and every value escapes line breaks, so no text can add
// an argument, a key or a group.
#include <string>

// Writes the launcher LinkPath (the whole file name, ".desktop" included):
//   Name     LinkPath's file name without ".desktop" (what the desktop shows)
//   Comment  Description
//   Exec     TargetPath and Arguments, each one quoted argument
//   Path     WorkingDirectory (left out when empty)
//   Icon     IconPath (left out when empty)
// Arguments is the one argument the program gets, as it stands (no quotes of its own).
// The file is written under a temporary name in LinkPath's folder, flushed, made executable
// for its owner (mode 0700, desktops run only executable launchers) and renamed over
// LinkPath, so an existing launcher of that name is replaced in one step and a failure
// leaves no file behind. UTF-8 texts; returns 0 or the errno value of the failing step.
int CreateShortcut(const std::string& TargetPath, const std::string& Arguments,
                   const std::string& WorkingDirectory, const std::string& Description,
                   const std::string& IconPath, const std::string& LinkPath);

// One argument of an Exec line: in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash and '%' doubled.
std::string QuoteExecArgument(const std::string& argument);

// A value of a key file: '\' as "\\", line feed, tab and carriage return as "\n", "\t",
// "\r", and a blank at either end as "\s" (readers trim the blanks around a value).
std::string EscapeDesktopValue(const std::string& value);

#pragma once
// The history of the folders shown since start. It only grows: a folder recorded after going
// back is appended at the end and the position jumps to it; the same folder may stand in it
// several times in a row.
#include <QString>
#include <QStringList>

// Appends folder and makes it the current position.
void RecordShownFolder(QStringList& history, int& index, const QString& folder);
// Whether Back and Forward can move from index.
bool BackEnabled(const QStringList& history, int index);
bool ForwardEnabled(const QStringList& history, int index);
// Moves one step; false (and index unchanged) when that step is not possible.
bool StepBack(const QStringList& history, int& index);
bool StepForward(const QStringList& history, int& index);
// Whether two folder paths name the same folder text (a trailing "/" does not count; letter
// case does).
bool SameFolderText(const QString& a, const QString& b);

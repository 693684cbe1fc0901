/*
 * Holds the back/forward position as an index into the ever-growing history. The step functions
 * test the same bounds as the Enabled ones, so a step moves only when its button would be enabled.
 */
#include "app/list/Navigation.h"

void RecordShownFolder(QStringList& history, int& index, const QString& folder) {
    history.append(folder);
    index = int(history.size()) - 1;
}

bool BackEnabled(const QStringList& history, int index) { return index > 0 && index < history.size(); }

bool ForwardEnabled(const QStringList& history, int index) {
    return index >= 0 && index < history.size() - 1;
}

bool StepBack(const QStringList& history, int& index) {
    if (index < 1 || index > history.size() - 1) return false;
    index = std::max(0, index - 1);
    return true;
}

bool StepForward(const QStringList& history, int& index) {
    if (index < 0 || index >= history.size() - 1) return false;
    index = std::min(int(history.size()) - 1, index + 1);
    return true;
}

bool SameFolderText(const QString& a, const QString& b) {
    auto strip = [](QString s) {
        while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
        return s;
    };
    return strip(a) == strip(b);
}

/*
 * Sorts selected paths into files, folders, links and other entries, walking each folder as it is
 * met, and builds the message for entries no dialog will touch. Events are processed after each
 * entry so the window stays live during a long walk.
 */
#include "app/batch/CollectSelection.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include "app/list/DirEntries.h"
#include "app/config/LangTable.h"
#include "engine/FileHelpers.h"

void SelectionLists::Clear() {
    FileList.clear();
    FolderList.clear();
    LinkList.clear();
    OtherList.clear();
}

namespace {

void ProcessMessages() {
    QCoreApplication::processEvents();
}

// Files the entry at path into its list; a folder is walked at once.
void AddEntry(const std::string& path, const DirEntry& entry, SelectionLists& lists) {
    // Tested before the folder case, so a link to a folder is listed as a link and never walked.
    if (entry.isLink) {
        lists.LinkList.push_back(path);
    } else if (entry.isFolder) {
        // Pushed before its contents are walked, so each folder precedes those inside it.
        lists.FolderList.push_back(path);
        CollectTree(path, lists);
    } else if (entry.isRegular) {
        lists.FileList.push_back(path);
    } else {
        lists.OtherList.push_back(path);
    }
}

}  // namespace

void CollectTree(const std::string& folder, SelectionLists& lists) {
    const std::string base = AddBackslash(folder);
    DirReader reader(folder);
    DirEntry entry;
    while (reader.Next(entry)) {
        AddEntry(base + entry.name, entry, lists);
        ProcessMessages();
    }
}

void CollectSelection(const std::vector<std::string>& selectedPaths, SelectionLists& lists) {
    lists.Clear();
    for (const std::string& path : selectedPaths) {
        DirEntry entry;
        // A path that cannot be examined goes to FileList so its error shows when its turn comes.
        if (StatEntry(path, entry) != 0)
            lists.FileList.push_back(path);
        else
            AddEntry(path, entry, lists);
        ProcessMessages();
    }
}

// Only two language ids have a text of their own; any other id gets the English one.
QString SkippedEntriesHeading() {
    // Not a text of the language table: the shipped languages have their own here.
    if (LangId == QLatin1String("1031"))
        return QStringLiteral("Diese Einträge sind keine normalen Dateien oder Ordner und "
                              "bleiben unverändert:");
    if (LangId == QLatin1String("1049"))
        return QStringLiteral("Эти элементы не являются обычными файлами или папками и "
                              "остаются без изменений:");
    return QStringLiteral("These entries are not regular files or folders and are left untouched:");
}

QString SkippedEntriesText(const SelectionLists& lists, bool linksSkipped) {
    QStringList lines;
    QSet<QString> seen;
    auto add = [&lines, &seen](const std::string& p) {
        const QString line = QString::fromStdString(p);
        if (seen.contains(line)) return;  // an entry met twice is named once
        seen.insert(line);
        lines << line;
    };
    // Links count as skipped only for dialogs that leave them alone.
    if (linksSkipped)
        for (const std::string& p : lists.LinkList) add(p);
    for (const std::string& p : lists.OtherList) add(p);
    // No skipped entry gives an empty string, the sign that no message is due.
    if (lines.isEmpty()) return {};
    return SkippedEntriesHeading() + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

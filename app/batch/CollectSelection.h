#pragma once
// Turns a selection of the main list into the lists a batch dialog works on. The walk never
// follows a symbolic link and opens nothing: every entry is judged by lstat.
#include <QString>
#include <string>
#include <vector>

struct SelectionLists {
    // Regular files, in collection order. A selected name that cannot be examined (it has
    // vanished) stays here too, so that its turn reports the error.
    std::vector<std::string> FileList;
    // Folders; each folder stands before the folders inside it.
    std::vector<std::string> FolderList;
    // Symbolic links: never entered, never opened. Only the delete dialog removes them, as
    // links; the other dialogs leave them alone.
    std::vector<std::string> LinkList;
    // FIFOs, sockets and devices: no dialog touches them.
    std::vector<std::string> OtherList;

    void Clear();
};

// Fills lists from the full paths of the selected rows, in row order; a folder is followed
// by everything below it. Pending window events are processed after every entry.
void CollectSelection(const std::vector<std::string>& selectedPaths, SelectionLists& lists);
// Appends everything below folder, depth first, in directory order.
void CollectTree(const std::string& folder, SelectionLists& lists);

// The first line of the skipped-entries message below, in the chosen language (English,
// German or Russian).
QString SkippedEntriesHeading();

// The message that names every entry a dialog leaves out because it is not a regular file
// or folder (links only when linksSkipped); empty when there is none.
QString SkippedEntriesText(const SelectionLists& lists, bool linksSkipped);

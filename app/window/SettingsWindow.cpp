// The main window's side of the settings file: where each value lives in the window.
#include "app/config/AppGlobals.h"
#include "app/window/SettingsWindow.h"
#include "app/list/Sorting.h"
#include "app/window/Unit1.h"

#include <QHeaderView>

void ApplySettingsToWindow(TForm1* form, const SettingsState& state) {
    // The window's own area, without its frame. A window on a screen left of or above the
    // primary one has negative values; one from a larger screen, or from a screen that is gone,
    // is brought onto the screen with its frame.
    form->PlaceWindow(QRect(state.Left, state.Top, state.Width, state.Height));
    LastDir = state.LastDir;
    DelByEncode = state.DelByEncode;
    DelByDecode = state.DelByDecode;
    form->SetSplitterPosition(state.SplitterPos);

    SortState sort;
    sort.column = state.SortColumn;
    sort.direction = state.SortIndicator == 2   ? SortDescending
                     : state.SortIndicator == 1 ? SortAscending
                                                : SortNone;
    SetListSortState(form->ListView1, sort);

    QHeaderView* header = form->ListView1->header();
    for (int i = 0; i < SettingsColumnCount && i < header->count(); ++i)
        header->resizeSection(i, state.ColWidths[i]);
}

SettingsState ReadSettingsFromWindow(TForm1* form) {
    SettingsState s;
    const QRect bounds = form->geometry();
    s.Left = bounds.x();
    s.Top = bounds.y();
    s.Width = bounds.width();
    s.Height = bounds.height();
    // The folder shown at close; before the tree is bound or has shown a folder, the start folder.
    QString shown = form->TreePath ? form->TreePath() : QString();
    s.LastDir = shown.isEmpty() ? LastDir : shown;
    s.SplitterPos = form->SplitterPosition();
    s.DelByEncode = DelByEncode;
    s.DelByDecode = DelByDecode;

    const SortState sort = ListSortState(form->ListView1);
    s.SortColumn = sort.direction == SortNone ? -1 : sort.column;
    s.SortIndicator = sort.direction;

    const QHeaderView* header = form->ListView1->header();
    for (int i = 0; i < SettingsColumnCount; ++i)
        s.ColWidths[i] = i < header->count() ? header->sectionSize(i) : 300;
    return s;
}

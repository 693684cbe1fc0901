#pragma once
// The main window's side of the settings file: where each value lives in the window.
#include "app/config/Settings.h"

class TForm1;

// The main window side: puts the values into the window (geometry, splitter, sort indicator,
// column widths) and into LastDir, DelByEncode and DelByDecode; and reads them back for the
// write at close (the last folder from the folder tree's current path).
void ApplySettingsToWindow(TForm1* form, const SettingsState& state);
SettingsState ReadSettingsFromWindow(TForm1* form);

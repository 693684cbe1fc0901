// The main window's command that puts a launcher for a protected file on the desktop.
#include "app/Unit1.h"

void TForm1::SetUpShortcut() {}

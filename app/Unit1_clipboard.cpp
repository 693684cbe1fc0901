// The main window's clipboard commands and drops onto the file list.
#include "app/Unit1.h"

void TForm1::SetUpClipboard() {}

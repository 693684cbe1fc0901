// The main window's New submenu: folders, text files and office documents.
#include "app/Unit1.h"

void TForm1::SetUpNewItems() {}

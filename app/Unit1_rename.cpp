// The main window's Properties and Rename commands.
#include "app/Unit1.h"

void TForm1::SetUpPropertiesAndRename() {}

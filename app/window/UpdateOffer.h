#pragma once
// FormShow's part of the update check: the wait box's text, the check, and for a verified
// installer the question and the elevated start.
class TForm1;

// The explorer-mode steps of showing the main window: the wait box's text, the check, and
// for a verified installer the question and the elevated start (closing the window after a
// start). Lets out the exceptions of CheckForUpdate.
void OfferUpdate(TForm1* form);

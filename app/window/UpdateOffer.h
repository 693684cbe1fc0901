#pragma once
// FormShow's part of the update check: the wait box's text, the check, and for a verified
// installer the question and the elevated start.
class TForm1;

// The explorer-mode steps of showing the main window: the wait box's text and its Cancel
// button, and the version request, whose exceptions it lets out. When the service names a
// newer version, the rest runs once the window has appeared, with the wait box kept open:
// the download, and for a verified installer the question and the elevated start (closing
// the window after a start); its failures go to the window's CatchErr.
void OfferUpdate(TForm1* form);

/*
 * Fills the shared code-items dialog for encoding: only paths that IsProtectedFile does not report
 * as protected are kept, and each is handed to EncodeFile together with the dialog's progress bars
 * and labels.
 */
#include "app/batch/encode.h"

#include "app/config/AppGlobals.h"
#include "engine/Encode.h"
#include "engine/ProtectedFile.h"

QPointer<Tencodeitems> encodeitems;

namespace {

const BatchLayout EncodeLayout{482, 252, 2, 312, 336, 128, 408, 424};

}  // namespace

Tencodeitems::Tencodeitems(QWidget* owner, const std::vector<std::string>& selection)
    : CodeItemsDialog(owner, EncodeLayout) {
    setObjectName(QStringLiteral("encodeitems"));
    Open(selection, Texts{18, 19, 21, 20}, DelByEncode);
}

bool Tencodeitems::Suits(const std::string& path) {
    return !IsProtectedFile(path);
}

int Tencodeitems::Process(const std::string& path, bool inPlace, std::string& result) {
    // EncodeFile fills result, and its return code goes back to the dialog unchanged; inPlace is
    // passed through as given.
    return EncodeFile(result, path, &FileBar(), &TotalBar(), &Label1Adapter(), &Label2Adapter(),
                      Label3Adapter(), inPlace);
}

/*
 * Decode variant of the code-items dialog: protected files suit it, and each is decoded by the
 * engine with this dialog's bars and three labels.
 */
#include "app/batch/decode.h"

#include "app/config/AppGlobals.h"
#include "engine/Decode.h"
#include "engine/ProtectedFile.h"

QPointer<Tdecodefiles> decodefiles;

namespace {

const BatchLayout DecodeLayout{462, 252, 2, 320, 344, 128, 408, 416};

}  // namespace

Tdecodefiles::Tdecodefiles(QWidget* owner, const std::vector<std::string>& selection)
    : CodeItemsDialog(owner, DecodeLayout) {
    setObjectName(QStringLiteral("decodefiles"));
    // Caption and button share text 26; the check box shows and changes DelByDecode.
    Open(selection, Texts{26, 27, 26, 31}, DelByDecode);
}

bool Tdecodefiles::Suits(const std::string& path) {
    return IsProtectedFile(path);
}

int Tdecodefiles::Process(const std::string& path, bool inPlace, std::string& result) {
    return DecodeFile(result, path, &FileBar(), &TotalBar(), &Label1Adapter(), &Label2Adapter(),
                      Label3Adapter(), inPlace);
}

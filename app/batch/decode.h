#pragma once
// The decode dialog: lists the selected protected files and decodes them with the key set
// the password dialog formed, beside them or in their place.
#include <QPointer>

#include "app/batch/CodeItemsDialog.h"

class Tdecodefiles : public CodeItemsDialog {
    Q_OBJECT
public:
    // selection: full paths of the selected rows, in list order.
    Tdecodefiles(QWidget* owner, const std::vector<std::string>& selection);

protected:
    bool Suits(const std::string& path) override;
    int Process(const std::string& path, bool inPlace, std::string& result) override;
};

// The instance of the latest request (empty once it has closed).
extern QPointer<Tdecodefiles> decodefiles;

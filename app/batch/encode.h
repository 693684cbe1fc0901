#pragma once
// The encode dialog: lists the selected files that are not protected yet and encodes them
// with the key set the password dialog formed, beside their sources or in their place.
#include <QPointer>

#include "app/batch/CodeItemsDialog.h"

class Tencodeitems : public CodeItemsDialog {
    Q_OBJECT
public:
    // selection: full paths of the selected rows, in list order.
    Tencodeitems(QWidget* owner, const std::vector<std::string>& selection);

protected:
    bool Suits(const std::string& path) override;
    int Process(const std::string& path, bool inPlace, std::string& result) override;
};

// The instance of the latest request (empty once it has closed).
extern QPointer<Tencodeitems> encodeitems;

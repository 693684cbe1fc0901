#pragma once
// The password change dialog: gives the selected protected files the new password of the
// key set, each as a "SHA4" file under its own name.
//
// A file is never left unprotected (ChangeFilePassword): its ciphertext is copied into a
// private folder in the work folder, decoded there with the old keys, the plain copy encoded
// with the new keys and then wiped; the complete re-encoded file replaces the protected one in
// place. Once a file's change has begun it runs to its end; Cancel takes effect between files.
// A failure leaves the file as it was and names it.
#include <QPointer>

#include "app/batch/BatchDialog.h"

class TPwdchange : public BatchDialog {
    Q_OBJECT
public:
    // selection: full paths of the selected rows, in list order.
    TPwdchange(QWidget* owner, const std::vector<std::string>& selection);

    void Button2Click() override;

protected:
    void RunBatch() override;

private:
    // Changes one file; returns 0 or the error code of the step that failed. cancelled is set
    // when CancelFlag stopped the engine (the file is then untouched).
    int ChangeOne(const std::string& file, bool& cancelled, std::string& keptAt);

    bool cancelRequested_ = false;
};

// The instance of the latest request (empty once it has closed).
extern QPointer<TPwdchange> Pwdchange;

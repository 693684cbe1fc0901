#pragma once
// The password change dialog: gives the selected protected files the new password of the
// key set, each as a "SHA4" file under its own name.
//
// A file is never left unprotected. Its ciphertext is copied into a private folder in the
// work folder, decoded there with the old keys, the plain copy encoded with the new keys and
// then wiped. The protected file is replaced only by the complete re-encoded file, by an
// atomic rename in its own folder. Once a file's change has begun it runs to its end; Cancel
// takes effect between files. A failure leaves the file as it was and names it.
#include <QPointer>

#include "app/batch/BatchDialog.h"
#include "platform/file/FileLayer.h"

class TPwdchange : public BatchDialog {
    Q_OBJECT
public:
    // selection: full paths of the selected rows, in list order.
    TPwdchange(QWidget* owner, const std::vector<std::string>& selection);
    ~TPwdchange() override;

    void Button2Click() override;

protected:
    void RunBatch() override;

private:
    // Changes one file; returns 0 or the error code of the step that failed. cancelled is set
    // when CancelFlag stopped the engine (the file is then untouched).
    int ChangeOne(const std::string& file, bool& cancelled);
    int EnsurePrivateFolder();
    // Copies from into the open file dst, advancing the overall bar; syncs it when sync is
    // set, then closes it. isProtected (when given) tells whether the bytes copied form a
    // protected file.
    int CopyInto(const std::string& from, fl::FileHandle& dst, bool sync,
                 bool* isProtected = nullptr);

    bool cancelRequested_ = false;
    std::string privateFolder_;
};

// The instance of the latest request (empty once it has closed).
extern QPointer<TPwdchange> Pwdchange;

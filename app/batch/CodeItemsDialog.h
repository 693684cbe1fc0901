#pragma once
// The common part of the encode and decode dialogs: the files of the selection that suit the
// operation, the delete-the-source box and the loop that hands each file to the engine.
#include <functional>

#include "app/batch/BatchDialog.h"

class QCheckBox;

class CodeItemsDialog : public BatchDialog {
    Q_OBJECT
public:
    QCheckBox* CheckBox1;
    // Total size in bytes of the listed files, fixed when the dialog opens.
    double WorkTotal = 0;

    void CheckBox1Click();

protected:
    struct Texts {
        int caption, heading, button1, checkBox;
    };
    CodeItemsDialog(QWidget* owner, const BatchLayout& layout);

    // The opening steps; option is the replace setting the box shows and changes.
    void Open(const std::vector<std::string>& selection, const Texts& texts, bool& option);

    // Whether a file suits the operation (not protected for encode, protected for decode).
    virtual bool Suits(const std::string& path) = 0;
    // The engine call for one file; returns its error code. result receives the run's result
    // name (where the content was kept, for run::KeptBesideCode).
    virtual int Process(const std::string& path, bool inPlace, std::string& result) = 0;

    void RunBatch() override;

private:
    bool* option_ = nullptr;
};

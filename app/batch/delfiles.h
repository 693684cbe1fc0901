#pragma once
// The delete dialog: every selected file and every file below a selected folder is wiped
// (overwritten three times, then deleted); then the folders that are empty by then are
// removed, the deepest first. Symbolic links are removed as links; what they point to is
// never touched.
#include <QPointer>

#include "app/batch/BatchDialog.h"

class TDelItems : public BatchDialog {
    Q_OBJECT
public:
    // selection: full paths of the selected rows, in list order.
    TDelItems(QWidget* owner, const std::vector<std::string>& selection);

    // Three wipe passes per byte and one step per folder: the overall bar's maximum.
    double WorkTotal = 0;

protected:
    void RunBatch() override;

private:
    void ReportFailure(const std::string& path, int code);
};

// The instance of the latest request (empty once it has closed).
extern QPointer<TDelItems> DelItems;

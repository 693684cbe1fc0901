#pragma once
// Selecting rows of the main window's list by their full paths, as a user's clicks would.
#include <QItemSelectionModel>
#include <QString>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/list/FileListModel.h"
#include "app/window/Unit1.h"

namespace vctest {

// Selects exactly the rows with these full paths (each must be in the list).
inline void SelectRows(TForm1& form, const std::vector<std::string>& fullPaths) {
    QItemSelectionModel* sel = form.ListView1->selectionModel();
    sel->clearSelection();
    for (const std::string& p : fullPaths) {
        const int row = form.ListModel->FindRowByPath(QString::fromStdString(p));
        ASSERT_GE(row, 0) << p;
        sel->select(form.ListModel->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

}  // namespace vctest

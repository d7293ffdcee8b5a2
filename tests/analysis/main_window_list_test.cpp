// The main window's list as a user meets it: columns rebuilt under a selection, the sort arrow,
// column widths against their titles, the window's smallest size and a restored position.
#include "analysis/brellin_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "tests/analysis/analysis_fixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <fstream>

namespace {

class MainWindowListTest : public AnalysisTest {
protected:
    void OpenFiles(CBrellinDlg& dlg, std::initializer_list<const char*> names)
    {
        std::vector<std::string> paths;
        for (const char* name : names) {
            std::ofstream(files.file(name)) << "x";
            paths.push_back(files.file(name));
        }
        feedback.fileAnswers.push_back(paths);
        dlg.OnCommand(ID_OPEN);
    }

    static QString Status(CBrellinDlg& dlg)
    {
        dlg.OnUpdateStatus();
        return dlg.findChild<QLineEdit*>()->text();
    }
};

}  // namespace

// New columns (the column selector's OK) keep the selection, which marks rows in selection mode,
// and the status line and buttons follow what is marked.
TEST_F(MainWindowListTest, RebuildingColumnsKeepsTheMarkedRows)
{
    auto dlg = Start();
    OpenFiles(*dlg, {"a.fit", "b.fit", "c.fit"});
    dlg->List()->selectionModel()->select(dlg->Model()->index(1, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(Status(*dlg), QStringLiteral("1 / 3"));

    dlg->shownColumns = {9, 3, 16};
    dlg->RedrawColumns(true, true);
    EXPECT_EQ(dlg->MarkedRows(), std::vector<int>{1});
    EXPECT_EQ(Status(*dlg), QStringLiteral("1 / 3"));
    EXPECT_TRUE(dlg->Button(IDC_REMOVE)->isEnabled());

    dlg->List()->clearSelection();
    dlg->RedrawColumns(true, true);
    EXPECT_EQ(Status(*dlg), QStringLiteral("0 / 3"));
    EXPECT_FALSE(dlg->Button(IDC_REMOVE)->isEnabled());
}

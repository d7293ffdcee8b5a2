// The main window offscreen: settings read and written, the list's rows, marks, sorting and
// columns, closing and the keys that must not close it.
#include "analysis/brellin_dlg.h"
#include "analysis/cols_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/realtime_dlg.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/window_messages.h"
#include "engine/files/image_loading.h"
#include "engine/image/c_number.h"
#include "tests/analysis/analysis_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <memory>
#include <string>

namespace {

class MainWindowTest : public AnalysisTest {
protected:
    // Copies shownColumns into a std::vector so EXPECT_EQ can compare it with a vector literal and
    // print both sides when they differ.
    std::vector<int> Shown(const CBrellinDlg& dlg)
    {
        return std::vector<int>(dlg.shownColumns.begin(), dlg.shownColumns.end());
    }

    // Files that exist in the test's folder; the list does not read them.
    std::vector<std::string> MakeFiles(std::initializer_list<const char*> names)
    {
        std::vector<std::string> paths;
        for (const char* name : names) {
            // The temporary ofstream is closed at the end of this statement, so each file is on
            // disk before its path is returned; the single byte only makes the file exist.
            std::ofstream(files.file(name)) << "x";
            paths.push_back(files.file(name));
        }
        return paths;
    }

    void Open(CBrellinDlg& dlg, const std::vector<std::string>& paths)
    {
        // The answer is queued before the command because ID_OPEN takes it from the fixture's
        // queue; with nothing queued the dialog counts as cancelled, as the opening test shows.
        feedback.fileAnswers.push_back(paths);
        dlg.OnCommand(ID_OPEN);
    }

    std::vector<std::string> Names(const CBrellinDlg& dlg)
    {
        std::vector<std::string> names;
        // Reads the rows in model order, so the result shows the list's current sort and not the
        // order the files were opened in.
        for (int row = 0; row < dlg.Model()->rowCount(); ++row)
            names.push_back(dlg.Model()->Prop(row)->fileName);
        return names;
    }

    void Select(CBrellinDlg& dlg, std::initializer_list<int> rows)
    {
        // Clearing first leaves exactly the given rows selected; the Rows flag widens the column-0
        // index to the whole row.
        dlg.List()->clearSelection();
        for (int row : rows)
            dlg.List()->selectionModel()->select(dlg.Model()->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

}  // namespace

TEST_F(MainWindowTest, FirstStartUsesTheDefaults)
{
    // The version is swapped only around Start and the title is checked after it is restored, so
    // the title must be fixed while the window starts.
    const std::string savedVersion = TheApp().versionText;
    TheApp().versionText = "2.5.1";
    auto dlg = Start();
    TheApp().versionText = savedVersion;
    // With no stored settings the window falls back to this column list, and the model gets one
    // column per entry (seven here).
    EXPECT_EQ(Shown(*dlg), (std::vector<int>{9, 3, 4, 5, 13, 14, 15}));
    EXPECT_EQ(dlg->sortColumn, 1);
    EXPECT_EQ(dlg->sortReverse, 0);
    EXPECT_EQ(dlg->inArcsecs, 1);
    EXPECT_FLOAT_EQ(dlg->snThreshold, 0.1f);
    EXPECT_EQ(dlg->imagesToAverage, 1);
    EXPECT_EQ(dlg->knobPulls, 1);
    EXPECT_DOUBLE_EQ(dlg->defaultScale, -1);
    EXPECT_EQ(TheApp().saturationLevel, 45000);
    EXPECT_EQ(TheApp().sensorType, "Monochrome");
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Quarvex 2.5.1");
    // A first start writes this setting itself; the renderer test below shows the other values it
    // can take.
    EXPECT_EQ(Read("DirectX Version"), "8.0+");
    EXPECT_EQ(dlg->Model()->columnCount(), 7);
    EXPECT_EQ(dlg->Model()->HeaderImage(1), 1);  // sorted ascending by FWHM
    EXPECT_EQ(dlg->needCurvature, 0);
    // The real-time window is created during start but stays hidden.
    ASSERT_NE(dlg->RealTime().Window(), nullptr);
    EXPECT_EQ(dlg->RealTime().Window()->windowTitle(), QStringLiteral("Oskavel RealTime"));
    EXPECT_FALSE(dlg->RealTime().Window()->isVisible());
    dlg->OnUpdateStatus();
    // The status reads "marked / rows", so an empty list gives "0 / 0".
    EXPECT_EQ(dlg->statusText, QStringLiteral("0 / 0"));
    // With nothing marked the button reads "Measure All"; the removal test shows it turning into
    // "Measure" once rows are marked.
    EXPECT_EQ(dlg->Button(IDC_MEASURE)->text(), QStringLiteral("Measure All"));
    EXPECT_FALSE(dlg->Button(IDC_REMOVE)->isEnabled());
}

TEST_F(MainWindowTest, StoredSettingsAreCheckedBeforeUse)
{
    // Each case holds the four settings as raw stored strings, followed by what the window must
    // make of them.
    struct Case {
        const char* columns;
        const char* sizes;
        const char* average;
        const char* sortBy;
        std::vector<int> shown;
        std::vector<float> fractions;
        int images;
        int sortColumn;
    };
    // Trace of the first case: 99 is dropped from the columns, leaving {9, 3, 4}; of the sizes,
    // 0.5 is kept, while 2.0 and -1 become 0.1. In the last case 26 entries give 24 shown columns,
    // so the list is cut by count even though 9 and 3 appear twice.
    const Case cases[] = {
        {"9 3 99 4", "0.5 2.0 -1", "3", "2", {9, 3, 4}, {0.5f, 0.1f, 0.1f}, 3, 2},
        {"2 3", "", "9", "1", {3}, {}, 5, 0},                                   // sort column past the end
        {"x 3  abc 4", "0.5", "2", "1", {3, 4}, {0.5f}, 2, 1},                    // not numbers, an empty entry
        {"99 2 -5", "", "0", "-3", {9, 3, 4, 5, 13, 14, 15}, {}, 1, 0},         // nothing valid: the defaults
        {"9 3 4 5 13 14 15 0 10 11 12 7 6 1 19 16 17 18 20 22 23 24 9 3 4 5", "", "1", "1",
         {9, 3, 4, 5, 13, 14, 15, 0, 10, 11, 12, 7, 6, 1, 19, 16, 17, 18, 20, 22, 23, 24, 9, 3}, {}, 1, 1},
    };
    // All four settings are written before every Start, so no value carries over from the previous
    // case.
    for (const Case& c : cases) {
        Write("Columns", c.columns);
        Write("Column Size", c.sizes);
        Write("Images to Average", c.average);
        Write("Sort By", c.sortBy);
        auto dlg = Start();
        EXPECT_EQ(Shown(*dlg), c.shown) << c.columns;
        // Only the listed fractions are checked; any further entries are not compared.
        for (size_t i = 0; i < c.fractions.size(); ++i)
            EXPECT_FLOAT_EQ(dlg->columnFractions[i], c.fractions[i]) << c.sizes << " " << i;
        EXPECT_EQ(dlg->imagesToAverage, c.images) << c.average;
        EXPECT_EQ(dlg->sortColumn, c.sortColumn) << c.sortBy;
        // The model's column count follows the parsed list, not the raw string.
        EXPECT_EQ(dlg->Model()->columnCount(), int(c.shown.size()));
    }
}

TEST_F(MainWindowTest, WindowPositionRestoredOnlyWhenUsable)
{
    struct Case {
        const char* position;
        bool restored;
    };
    // Only the first rectangle is usable; the off-screen one, the zero width and the empty string
    // all leave the geometry as it was.
    for (const Case c : {Case{"100 50 640 540", true}, Case{"-32000 -32000 160 28", false}, Case{"10 10 0 300", false},
                         Case{"", false}}) {
        Write("Window Position", c.position);
        // The window is built directly instead of through Start, so its geometry can be captured
        // before OnInitDialog reads the setting.
        CBrellinDlg dlg;
        const QRect before = dlg.geometry();
        dlg.OnInitDialog();
        if (c.restored)
            EXPECT_EQ(dlg.geometry(), QRect(100, 50, 640, 540)) << c.position;
        else
            EXPECT_EQ(dlg.geometry(), before) << c.position;
    }
}

TEST_F(MainWindowTest, CloseWritesTheSettingsAndEndsTheWindow)
{
    Write("Images to Average", "4");
    auto dlg = Start();
    dlg->show();
    dlg->snThreshold = 15;
    dlg->cameraSoftware = 2;
    dlg->sortReverse = 1;
    dlg->mirrorFlip = 3;
    dlg->darkFramePath = "/darks/dark 1.fit";
    dlg->monitorFolder = "/mon";
    g_CurrentFolder = "/images/";
    // The checkbox mode switched on here is not stored on close (see "Use Checkboxes" below),
    // unlike the window-menu action tested further down.
    dlg->OnCommand(ID_USE_CHECKBOXES);  // for this run only
    dlg->close();
    // Closing raises the exit flag at once; hiding the window needs the event loop, hence
    // processEvents before the visibility check.
    EXPECT_EQ(g_ExitRequested, 1);
    QApplication::processEvents();
    EXPECT_FALSE(dlg->isVisible());
    // Column ids are written space-separated, each followed by a space, including the last.
    EXPECT_EQ(Read("Columns"), "9 3 4 5 13 14 15 ");
    // One width per shown column, as the columns were seen (MainWindowListTest checks the widths).
    const std::string sizes = Read("Column Size");
    // Seven spaces for seven shown columns means every width, including the last, is followed by a
    // space.
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), ' '), 7) << sizes;
    // The threshold 15 is written with six decimals.
    EXPECT_EQ(Read("SN Threshold"), "15.000000");
    EXPECT_EQ(Read("Camera Software"), "2");
    EXPECT_EQ(Read("Images To Average"), "4");
    EXPECT_EQ(Read("Sort By"), "1");
    EXPECT_EQ(Read("Sort Reverse"), "1");
    EXPECT_EQ(Read("Mirror Flip"), "3");
    EXPECT_EQ(Read("Dark Frame"), "/darks/dark 1.fit");
    EXPECT_EQ(Read("In Arcseconds"), "1");
    EXPECT_EQ(Read("Reduction"), "0");
    EXPECT_EQ(Read("Current Folder"), "/images/");
    EXPECT_EQ(Read("Monitor Folder"), "/mon");
    EXPECT_EQ(Read("Monitor Auto Delete"), "0");
    // "<absent>" is what Read gives when no value was written.
    EXPECT_EQ(Read("Use Checkboxes"), "<absent>");
    const std::string position = Read("Window Position");
    // The position is stored as x, y, width and height, the same order the restore test writes.
    EXPECT_EQ(position, CFormat("%d %d %d %d", dlg->x(), dlg->y(), dlg->width(), dlg->height()));

    // The next start restores what was written.
    g_ExitRequested = 0;
    auto again = Start();
    EXPECT_EQ(again->sortReverse, 1);
    // std::stof reads only the first number of the stored widths, so this checks that the first
    // column's fraction survives a write and a read.
    EXPECT_FLOAT_EQ(again->columnFractions[0], std::stof(sizes));
    // 0 because the checkbox mode chosen through ID_USE_CHECKBOXES was never stored.
    EXPECT_EQ(again->useCheckboxes, 0);
}

TEST_F(MainWindowTest, EscAndEnterDoNotCloseTheWindow)
{
    auto dlg = Start();
    dlg->show();
    // Escape is sent both to the window and to the list, and Return to the window; none of them
    // may end the window.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    QTest::keyClick(dlg->List(), Qt::Key_Escape);
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(g_ExitRequested, 0);
    EXPECT_TRUE(feedback.fileDialogs.empty());  // Enter does not press "Open..."
    // The exit command is the path that does close the window.
    dlg->OnCommand(ID_EXIT);
    QApplication::processEvents();
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(MainWindowTest, OpeningFilesAddsSortedRowsOnce)
{
    auto dlg = Start();
    // The default sort column is 1, so clicking column 0 makes it the sort column in ascending
    // order; the rows then sort by name.
    dlg->OnHeaderClick(0);  // by file name
    const auto paths = MakeFiles({"d.fit", "b.fit", "e.fit", "a.fit", "c.fit"});
    // The five files are handed over out of order and must come back sorted by name.
    Open(*dlg, paths);
    ASSERT_EQ(feedback.fileDialogs.size(), 1u);
    EXPECT_EQ(feedback.fileDialogs[0].title, "Select Images");
    EXPECT_TRUE(feedback.fileDialogs[0].multiple);
    EXPECT_EQ(Names(*dlg), (std::vector<std::string>{"a.fit", "b.fit", "c.fit", "d.fit", "e.fit"}));
    // The current folder becomes the opened files' folder, with a trailing slash.
    EXPECT_EQ(g_CurrentFolder, files.path() + "/");
    EXPECT_EQ(dlg->Model()->Prop(0)->folder, files.path() + "/");
    EXPECT_EQ(dlg->Model()->Prop(0)->fullPath, files.file("a.fit"));
    EXPECT_EQ(dlg->Model()->CellText(0, 0), QStringLiteral("a.fit"));
    // c.fit is the last path the dialog returned, and it ends up first in the recent files.
    EXPECT_EQ(TheApp().RecentFiles().front(), files.file("c.fit"));

    // Again, with one new name that differs only in case: only that one is added.
    const auto more = MakeFiles({"A.fit"});
    // d.fit is already listed and is not added again, while A.fit is added, so the count goes from
    // 5 to 6.
    Open(*dlg, {paths[0], more[0]});
    EXPECT_EQ(dlg->Model()->rowCount(), 6);
    EXPECT_EQ(dlg->FindFile("A.fit", files.path() + "/"), 1);
    EXPECT_EQ(dlg->FindFile("a.FIT", files.path() + "/"), 0);

    // A cancelled dialog adds nothing; the dialog starts in the current folder.
    dlg->OnCommand(ID_OPEN);
    EXPECT_EQ(feedback.fileDialogs.back().folder, files.path() + "/");
    EXPECT_EQ(dlg->Model()->rowCount(), 6);
    // The change flag is raised before the status is rebuilt; the text then gives 0 marked out of
    // 6 rows.
    dlg->selectionChanged = 1;
    dlg->OnUpdateStatus();
    EXPECT_EQ(dlg->statusText, QStringLiteral("0 / 6"));
}

TEST_F(MainWindowTest, RemovingMarkedRowsInBothModes)
{
    auto dlg = Start();
    // Sorting by name keeps row indexes aligned with a, b, c, d.
    dlg->OnHeaderClick(0);
    Open(*dlg, MakeFiles({"a.fit", "b.fit", "c.fit", "d.fit"}));

    // Selection mode: Delete on the list removes the selected rows.
    Select(*dlg, {0, 2});
    EXPECT_EQ(dlg->CountMarkedItems(), 2);
    dlg->OnUpdateStatus();
    EXPECT_EQ(dlg->statusText, QStringLiteral("2 / 4"));
    EXPECT_EQ(dlg->Button(IDC_MEASURE)->text(), QStringLiteral("Measure"));
    EXPECT_TRUE(dlg->Button(IDC_REMOVE)->isEnabled());
    QTest::keyClick(dlg->List(), Qt::Key_Delete);
    EXPECT_EQ(Names(*dlg), (std::vector<std::string>{"b.fit", "d.fit"}));

    // Checkbox mode: the ticked rows go, whatever the selection.
    dlg->OnCommand(ID_USE_CHECKBOXES);
    ASSERT_TRUE(dlg->Model()->Checkboxes());
    // The selection (row 0, b.fit) is ignored in this mode; only the ticked row 1 (d.fit) is
    // removed.
    Select(*dlg, {0});
    dlg->Model()->setData(dlg->Model()->index(1, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(dlg->MarkedRows(), (std::vector<int>{1}));
    dlg->OnCommand(IDC_REMOVE);
    EXPECT_EQ(Names(*dlg), (std::vector<std::string>{"b.fit"}));
}

TEST_F(MainWindowTest, MarkingCommandsInBothModes)
{
    auto dlg = Start();
    Open(*dlg, MakeFiles({"a.fit", "b.fit", "c.fit"}));
    // In selection mode the check-all command selects every row, and unchecking the highlighted
    // rows clears that selection.
    dlg->OnCommand(ID_CHECK_ALL);
    EXPECT_EQ(dlg->CountMarkedItems(), 3);
    dlg->OnCommand(ID_UNCHECK_HIGHLIGHTED);  // selection mode: clears the selection
    EXPECT_EQ(dlg->CountMarkedItems(), 0);

    dlg->OnCommand(ID_USE_CHECKBOXES);
    Select(*dlg, {0, 2});
    // In checkbox mode a selection alone marks nothing.
    EXPECT_EQ(dlg->CountMarkedItems(), 0);
    dlg->OnCommand(ID_CHECK_HIGHLIGHTED);
    EXPECT_EQ(dlg->MarkedRows(), (std::vector<int>{0, 2}));
    dlg->OnCommand(ID_CHECK_ALL);
    EXPECT_EQ(dlg->CountMarkedItems(), 3);
    // Unchecking with row 1 selected unticks only that row; rows 0 and 2 stay ticked.
    Select(*dlg, {1});
    dlg->OnCommand(ID_UNCHECK_HIGHLIGHTED);
    EXPECT_EQ(dlg->MarkedRows(), (std::vector<int>{0, 2}));
    dlg->OnCommand(ID_UNCHECK_ALL);
    EXPECT_EQ(dlg->CountMarkedItems(), 0);
    // Ctrl+A on the list ticks every row.
    QTest::keyClick(dlg->List(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(dlg->CountMarkedItems(), 3);
}

TEST_F(MainWindowTest, HeaderClicksSortAndKeepMarks)
{
    auto dlg = Start();
    Open(*dlg, MakeFiles({"a.fit", "b.fit", "c.fit"}));
    // The values are indexed by the file's first letter: a gets 2, b gets 3 and c gets 1, so
    // ascending FWHM gives c, a, b.
    const float fwhm[] = {2.0f, 3.0f, 1.0f};
    for (int row = 0; row < 3; ++row) {
        ImageProp* p = dlg->Model()->Prop(row);
        p->fwhm = fwhm[p->fileName[0] - 'a'];
        // The flag makes RedrawColumns rewrite these rows' cells from the new values.
        p->needsRedraw = 1;
    }
    dlg->RedrawColumns(false, false);
    dlg->OnCommand(ID_USE_CHECKBOXES);
    // Whatever file is sorted at row 0 gets ticked; its name is kept so the tick can be followed
    // through later re-sorts.
    dlg->Model()->SetChecked(dlg->Model()->FindRow(dlg->Model()->Prop(0)), true);
    const std::string checkedName = dlg->Model()->Prop(0)->fileName;

    dlg->OnHeaderClick(1);  // already the sort column: descending
    EXPECT_EQ(dlg->sortReverse, 1);
    // The header image is 0 for descending, 1 for ascending and -1 when the column is not the sort
    // column.
    EXPECT_EQ(dlg->Model()->HeaderImage(1), 0);
    EXPECT_EQ(Names(*dlg), (std::vector<std::string>{"b.fit", "a.fit", "c.fit"}));
    dlg->OnHeaderClick(1);
    EXPECT_EQ(dlg->Model()->HeaderImage(1), 1);
    EXPECT_EQ(Names(*dlg), (std::vector<std::string>{"c.fit", "a.fit", "b.fit"}));
    // 1.0 is shown with two decimals in pixels even though arcseconds are on, because these rows
    // have no scale.
    EXPECT_EQ(dlg->Model()->CellText(0, 1), QStringLiteral("1.00px"));

    // A click on a different column sorts by it in ascending order and clears the arrow on the old
    // column.
    dlg->OnHeaderClick(0);
    EXPECT_EQ(dlg->sortColumn, 0);
    EXPECT_EQ(dlg->Model()->HeaderImage(1), -1);
    EXPECT_EQ(dlg->Model()->HeaderImage(0), 1);
    EXPECT_EQ(Names(*dlg), (std::vector<std::string>{"a.fit", "b.fit", "c.fit"}));
    const std::vector<int> marked = dlg->MarkedRows();
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(dlg->Model()->Prop(marked[0])->fileName, checkedName);

    // A click on the header itself reaches the same handler.
    QHeaderView* header = dlg->List()->horizontalHeader();
    // The window must be shown so the header has a geometry that the mouse click can hit.
    dlg->show();
    // Column 0 is already the sort column, so the click reverses it to descending: c, b, a.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    EXPECT_EQ(dlg->sortReverse, 1);
    EXPECT_EQ(Names(*dlg), (std::vector<std::string>{"c.fit", "b.fit", "a.fit"}));
}

TEST_F(MainWindowTest, InArcsecsSwitchRewritesTheCells)
{
    auto dlg = Start();
    Open(*dlg, MakeFiles({"a.fit"}));
    ImageProp* p = dlg->Model()->Prop(0);
    p->fwhm = 3;
    p->scale = 2;
    // The second argument is true here, so the cell is rewritten without setting needsRedraw; 3 px
    // at scale 2 shows as 6.00 arcseconds.
    dlg->RedrawColumns(false, true);
    EXPECT_EQ(dlg->Model()->CellText(0, 1), QStringLiteral("6.00\""));
    dlg->show();
    QTest::mouseClick(dlg->findChild<QCheckBox*>(), Qt::LeftButton);  // first check box: AutoOpen, disabled
    QCheckBox* arcsecs = nullptr;
    for (QCheckBox* box : dlg->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("In &Arcsecs"))
            arcsecs = box;
    ASSERT_NE(arcsecs, nullptr);
    // The click turns arcseconds off, and the cell falls back to 3.00 px.
    arcsecs->click();
    EXPECT_EQ(dlg->inArcsecs, 0);
    EXPECT_EQ(dlg->Model()->CellText(0, 1), QStringLiteral("3.00px"));
}

TEST_F(MainWindowTest, ColumnSelector)
{
    auto dlg = Start();
    // The selector edits the window's shownColumns, and OnOK writes the result back into it.
    CColsDlg cols(dlg.get(), dlg->shownColumns);
    cols.OnInitDialog();
    EXPECT_EQ(cols.Displayed()->count(), 7);
    // 22 columns exist, 7 are displayed and the rest are offered as available.
    EXPECT_EQ(cols.Available()->count(), 22 - 7);
    auto select = [](QListWidget* list, std::initializer_list<const char*> titles) {
        list->clearSelection();
        for (const char* t : titles)
            list->findItems(QString::fromUtf8(t), Qt::MatchExactly).front()->setSelected(true);
    };
    select(cols.Available(), {"Tilt in X", "Collimation"});
    cols.OnAdd();  // taken from the bottom of the sorted list upwards
    EXPECT_EQ(cols.Displayed()->item(7)->text(), QStringLiteral("Tilt in X"));
    EXPECT_EQ(cols.Displayed()->item(8)->text(), QStringLiteral("Collimation"));
    select(cols.Displayed(), {"Tilt in X"});
    // Two moves take Tilt in X from row 7 to row 5, and the selection moves with the item.
    cols.OnMoveUp();
    cols.OnMoveUp();
    EXPECT_EQ(cols.Displayed()->item(5)->text(), QStringLiteral("Tilt in X"));
    EXPECT_TRUE(cols.Displayed()->item(5)->isSelected());
    select(cols.Displayed(), {"Image File"});
    // Image File is the first entry, so moving it up changes nothing; it is then removed.
    cols.OnMoveUp();  // the first entry stays
    cols.OnRemove();
    cols.OnOK();
    EXPECT_EQ(cols.result(), QDialog::Accepted);
    // With Image File (9) gone, Tilt in X sits at index 4 and Collimation is last.
    EXPECT_EQ(Shown(*dlg), (std::vector<int>{3, 4, 5, 13, 17, 14, 15, 16}));
    dlg->RedrawColumns(true, true);
    // This column set makes RedrawColumns raise needCurvature; the default set at the end clears
    // it again.
    EXPECT_EQ(dlg->needCurvature, 1);

    // Nothing displayed: a message and the dialog stays; Default brings the built-in set back.
    CColsDlg empty(dlg.get(), dlg->shownColumns);
    empty.OnInitDialog();
    empty.Displayed()->selectAll();
    empty.OnRemove();
    // OK with an empty list shows the message and leaves the dialog open.
    empty.OnOK();
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text, "Please select at least one column for display!");
    EXPECT_NE(empty.result(), QDialog::Accepted);
    // Default restores the built-in list, and the next OK writes it into the window.
    empty.OnDefault();
    empty.OnOK();
    EXPECT_EQ(Shown(*dlg), (std::vector<int>{9, 3, 4, 5, 13, 14, 15}));
    dlg->RedrawColumns(true, true);
    EXPECT_EQ(dlg->needCurvature, 0);
}

TEST_F(MainWindowTest, UseCheckboxesFromTheWindowMenuIsStored)
{
    auto dlg = Start();
    ASSERT_NE(dlg->Action(IDM_USE_CHECKBOXES), nullptr);
    // The menu action stores the setting at once; no close is needed before Read sees "1".
    dlg->Action(IDM_USE_CHECKBOXES)->trigger();
    EXPECT_EQ(dlg->useCheckboxes, 1);
    EXPECT_TRUE(dlg->Model()->Checkboxes());
    EXPECT_EQ(Read("Use Checkboxes"), "1");
    auto again = Start();
    EXPECT_EQ(again->useCheckboxes, 1);
    // A command without a handler is present but disabled.
    ASSERT_NE(dlg->Action(ID_CURVATURE_MAP), nullptr);
    // Once its handler is removed, resetting the actions disables the command, while commands with
    // handlers stay enabled.
    dlg->Commands().Remove(ID_CURVATURE_MAP);
    dlg->Commands().ResetActions();
    EXPECT_FALSE(dlg->Action(ID_CURVATURE_MAP)->isEnabled());
    EXPECT_TRUE(dlg->Action(ID_MEASURE_ALL)->isEnabled());
    EXPECT_TRUE(dlg->Action(ID_OPEN)->isEnabled());
}

TEST_F(MainWindowTest, MissingRendererAsksOnceOrEnds)
{
    // The factory returns no renderer, so every start below sees it missing.
    TheApp().services.createDirect3D = [] { return std::unique_ptr<Direct3DRoot>(); };
    // A stored sort column shows whether the settings were read after the question.
    Write("Sort By", "3");
    // Answering No lets the start go on: "Incompatible" is stored and the settings are read (sort
    // column 3).
    feedback.answers.push_back(MsgAnswer::No);
    {
        auto dlg = Start();
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_EQ(feedback.messages[0].caption, "Quarvex");
        EXPECT_EQ(feedback.messages[0].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(Read("DirectX Version"), "Incompatible");
        EXPECT_EQ(dlg->sortColumn, 3);
    }
    { auto dlg = Start(); }
    EXPECT_EQ(feedback.messages.size(), 1u);  // asked once

    // Clearing the stored value makes the window ask again; Yes requests exit and opens one item,
    // the settings are not read, and the value stays empty.
    Write("DirectX Version", "");
    feedback.answers.push_back(MsgAnswer::Yes);
    auto dlg = Start();
    EXPECT_EQ(g_ExitRequested, 1);
    ASSERT_EQ(feedback.opened.size(), 1u);
    EXPECT_EQ(dlg->sortColumn, 0);  // no setting was read
    EXPECT_EQ(Read("DirectX Version"), "");
}

TEST_F(MainWindowTest, RealFrameShowsItsHeaderColumns)
{
    // A fixed time zone and the C time locale keep the date cell's text the same on every machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    std::setlocale(LC_TIME, "C");
    Write("Columns", "9 11 12 14 15 22 23 24 1");
    auto dlg = Start();
    Open(*dlg, {testsupport::TestDataPath("rasa11-field-931x568.fits")});
    ASSERT_EQ(dlg->Model()->rowCount(), 1);
    ImageProp* p = dlg->Model()->Prop(0);
    double scale;
    // The frame is loaded first to make sure the file can be read; GetImageParams then fills the
    // row from its header.
    ImagePtr img(LoadImageFile(p->fullPath, &scale));
    ASSERT_TRUE(img);
    GetImageParams(*p);
    p->needsRedraw = 1;
    dlg->RedrawColumns(false, false);
    const char* expected[] = {"rasa11-field-931x568.fits", "627", "3.76", "+64\xC2\xBA 14' 38\"",
                              "Fri Sep 13 01:05:23 2024", "6.000", "1", "0.0", "1.24"};
    // The expected texts are in the order of the stored columns.
    for (int column = 0; column < 9; ++column)
        EXPECT_EQ(dlg->Model()->CellText(0, column).toStdString(), expected[column]) << column;
}

TEST_F(MainWindowTest, RealTimeWindowIsFindableAndWatchesTheMonitorFolder)
{
    testsupport::TempDir desktopDir;
    // The endpoint registers under a temporary desktop folder, not the user's.
    setenv("QRVX_DESKTOP_DIR", desktopDir.path().c_str(), 1);
    testsupport::TempDir monitor;
    // Camera software 2 with a monitor folder starts the watch on that folder; with 1, the second
    // window does not watch.
    Write("Camera Software", "2");
    Write("Monitor Folder", monitor.path());
    auto dlg = Start();
    ASSERT_NE(dlg->RealTime().Window(), nullptr);
    EXPECT_TRUE(dlg->RealTime().Window()->Endpoint()->IsRegistered()) << dlg->RealTime().Window()->Endpoint()->ErrorText().toStdString();
    EXPECT_TRUE(dlg->RealTime().Window()->Watch().IsRunning());
    EXPECT_EQ(dlg->RealTime().Window()->Watch().Folder(), monitor.path());

    Write("Camera Software", "1");
    auto other = Start();
    EXPECT_FALSE(other->RealTime().Window()->Watch().IsRunning());
    // The first window is destroyed while the variable still names the temporary folder.
    dlg.reset();
    unsetenv("QRVX_DESKTOP_DIR");
}

TEST_F(MainWindowTest, LoadedColumnWidthsApplyAtTheFirstSizeChangeOnly)
{
    // Three columns but two widths, so the third column has no loaded fraction.
    Write("Columns", "9 3 4");
    Write("Column Size", "0.5 0.25");
    auto dlg = Start();
    dlg->show();
    QApplication::processEvents();
    const int listWidth = dlg->List()->viewport()->width();
    // Each width is int(float(viewport width) × fraction); for example, an 800 px viewport gives
    // 400 and 200.
    EXPECT_EQ(dlg->List()->columnWidth(0), int(float(listWidth) * 0.5f));
    EXPECT_EQ(dlg->List()->columnWidth(1), int(float(listWidth) * 0.25f));
    EXPECT_GT(dlg->List()->columnWidth(2), 1);  // no loaded width: the one from its width units
    // The third column does not get the 0.1 fallback seen in the settings test.
    EXPECT_NE(dlg->List()->columnWidth(2), int(float(listWidth) * 0.1f));
    // The flag is cleared once the fractions have been applied, so later resizes leave the user's
    // widths alone.
    EXPECT_EQ(dlg->columnFractionsValid, 0);
    // The list follows the window; later sizes keep the user's widths.
    dlg->List()->setColumnWidth(0, 50);
    dlg->resize(1000, 600);
    QApplication::processEvents();
    // The list's right edge stays 10 px inside the window's right edge.
    EXPECT_EQ(dlg->List()->geometry().right() + 1, dlg->width() - 10);
    EXPECT_EQ(dlg->List()->columnWidth(0), 50);
    // An optional screenshot is saved when QRVX_SHOT names a file.
    if (std::getenv("QRVX_SHOT"))
        dlg->grab().save(QString::fromUtf8(std::getenv("QRVX_SHOT")));
}

TEST_F(MainWindowTest, StatusMessageAndCommandGuard)
{
    auto dlg = Start();
    Open(*dlg, MakeFiles({"a.fit", "b.fit"}));
    dlg->selectionChanged = 1;
    // Each message gets its own return value: 0 for the status update, 1 for dropped files and 0
    // for the no-op.
    EXPECT_EQ(SendMessage(dlg.get(), WM_UPDATE_STATUS), 0);
    EXPECT_EQ(dlg->statusText, QStringLiteral("0 / 2"));
    EXPECT_EQ(SendMessage(dlg.get(), WM_FILES_DROPPED), 1);
    EXPECT_EQ(SendMessage(dlg.get(), WM_NOOP), 0);
    {
        // While the guard is alive, commands are refused; once it goes out of scope, the same
        // command ticks both rows.
        CommandGuard running;  // a long run is in progress: no command starts
        dlg->OnCommand(ID_CHECK_ALL);
        EXPECT_EQ(dlg->CountMarkedItems(), 0);
    }
    dlg->OnCommand(ID_CHECK_ALL);
    EXPECT_EQ(dlg->CountMarkedItems(), 2);
}

TEST_F(MainWindowTest, AcceleratorsFollowTheListNotTheLastMenuShown)
{
    auto dlg = Start();
    dlg->show();
    dlg->activateWindow();
    // Shortcuts reach only the active window, so the test waits up to 30 s for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 30000));
    QAction* measure = dlg->Action(ID_MEASURE_ALL);
    auto* analysis = qobject_cast<QMenu*>(measure->parent());
    ASSERT_NE(analysis, nullptr);

    // Opened with an empty list, the menu shows "Measure All" disabled, and Ctrl+M does nothing.
    emit analysis->aboutToShow();
    EXPECT_FALSE(measure->isEnabled());
    emit analysis->aboutToHide();
    QTest::keyClick(dlg.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(feedback.messages.empty());

    // Once the list has rows, Ctrl+M measures them (here: files that cannot be read, which the last
    // reader names first).
    Open(*dlg, MakeFiles({"a.fit"}));
    // Ok answers the first message and No the second.
    feedback.answers = {MsgAnswer::Ok, MsgAnswer::No};
    QTest::keyClick(dlg.get(), Qt::Key_M, Qt::ControlModifier);
    ASSERT_EQ(feedback.messages.size(), 2u);
    // rfind with a position of 0 returning 0 means the text starts with that prefix.
    EXPECT_EQ(feedback.messages[0].text.rfind("Urecognized file format: ", 0), 0u);
    EXPECT_EQ(feedback.messages[1].text.rfind("Cannot load image:", 0), 0u);

    // Ctrl with either Enter key views the marked rows, from anywhere in the window.
    int views = 0;
    // The handler is replaced with a counter, so the view is counted instead of opened.
    dlg->SetCommandHandler(ID_VIEW, [&] { ++views; });
    dlg->List()->setFocus();
    QTest::keyClick(dlg->List(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(views, 0);  // nothing marked
    dlg->OnCommand(ID_CHECK_ALL);
    QTest::keyClick(dlg->List(), Qt::Key_Return, Qt::ControlModifier);
    // Enter from the keypad is sent to the window itself rather than to the list.
    QTest::keyClick(dlg.get(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(views, 2);
}

// The "In Arcsecs" box switches every length column of the list between arcseconds and pixels; a row
// without a scale stays in pixels.
TEST_F(MainWindowTest, InArcsecsBoxSwitchesTheUnitOfTheShownCells)
{
    Write("Columns", "9 3 16 17 18 ");
    Write("In Arcseconds", "0");
    auto dlg = Start();
    dlg->show();
    Open(*dlg, MakeFiles({"a.fit", "b.fit"}));
    ASSERT_EQ(dlg->Model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        ImageProp* p = dlg->Model()->Prop(row);
        p->fwhm = 3;
        // Only a.fit gets a scale; b.fit's -1 leaves it in pixels.
        p->scale = p->fileName == "a.fit" ? 2 : -1;
        p->collimation = 12;
        p->tiltX = 1.5f;
        p->tiltY = -2.5f;
        p->needsRedraw = 1;
    }
    dlg->RedrawColumns(false, false);
    auto cells = [&](const std::string& name) {
        // The row is looked up by name because the sort order may put either file first.
        int row = dlg->Model()->Prop(0)->fileName == name ? 0 : 1;
        std::vector<std::string> texts;
        for (int column = 0; column < 5; ++column)
            texts.push_back(dlg->Model()->CellText(row, column).toStdString());
        return texts;
    };
    const std::vector<std::string> pixels{"a.fit", "3.00px", "12.0px", "1.5px", "-2.5px"};
    // At scale 2 each length doubles: 3 becomes 6.00, 12 becomes 24.0, 1.5 becomes 3.0 and -2.5
    // becomes -5.0.
    const std::vector<std::string> arcsecs{"a.fit", "6.00\"", "24.0\"", "3.0\"", "-5.0\""};
    const std::vector<std::string> unscaled{"b.fit", "3.00px", "12.0px", "1.5px", "-2.5px"};
    EXPECT_EQ(cells("a.fit"), pixels);

    QCheckBox* box = nullptr;
    for (QCheckBox* b : dlg->findChildren<QCheckBox*>())
        if (b->text() == QStringLiteral("In &Arcsecs"))
            box = b;
    ASSERT_NE(box, nullptr);
    // With arcseconds stored as 0, the first click turns them on and the second turns them off
    // again.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(dlg->inArcsecs, 1);
    EXPECT_EQ(cells("a.fit"), arcsecs);
    EXPECT_EQ(cells("b.fit"), unscaled);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(cells("a.fit"), pixels);
}

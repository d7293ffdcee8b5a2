// The main window's list as a user meets it: columns rebuilt under a selection, the sort arrow,
// column widths against their titles, the window's smallest size and a restored position.
#include "analysis/brellin_dlg.h"
#include "analysis/cols_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/modal_script.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTableView>

#include <algorithm>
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

// The sort arrow sits at the right end of its section, clear of the title's first letters.
TEST_F(MainWindowListTest, SortArrowIsDrawnRightOfTheTitle)
{
    auto dlg = Start();
    dlg->resize(1000, 600);
    dlg->show();
    QApplication::processEvents();
    QHeaderView* header = dlg->List()->horizontalHeader();
    const int section = dlg->sortColumn;  // FWHM, ascending: the up arrow
    ASSERT_EQ(dlg->Model()->HeaderImage(section), 1);
    const QImage image = header->grab().toImage();
    const int left = header->sectionViewportPosition(section), width = header->sectionSize(section);
    int arrowPixels = 0, leftOfMiddle = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = left; x < left + width && x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(96, 96, 96)) {
                ++arrowPixels;
                leftOfMiddle += x < left + width / 2;
            }
    EXPECT_GT(arrowPixels, 10);
    EXPECT_EQ(leftOfMiddle, 0);
}

// Every title fits its column with room for the sort arrow: the defaults at the first start and
// every column added later.
TEST_F(MainWindowListTest, NoColumnTitleIsClipped)
{
    auto dlg = Start();
    dlg->show();
    QApplication::processEvents();
    QHeaderView* header = dlg->List()->horizontalHeader();
    auto check = [&] {
        for (int i = 0; i < dlg->Model()->columnCount(); ++i) {
            const QString title = dlg->Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            EXPECT_GE(header->sectionSize(i), header->fontMetrics().horizontalAdvance(title) + 16) << title.toStdString();
        }
    };
    ASSERT_EQ(dlg->Model()->columnCount(), 7);
    check();
    std::vector<int32_t> all;
    for (int i = 0; g_ColumnTable[i].columnId >= 0; ++i)
        all.push_back(g_ColumnTable[i].columnId);
    dlg->shownColumns = all;
    dlg->RedrawColumns(true, true);
    ASSERT_EQ(dlg->Model()->columnCount(), 22);
    check();
}

// A restart shows the columns as wide as they were laid out, every title whole at the platform's
// font: the built-in columns of the first start; columns laid out anew by the column selector; and
// next to stored widths, the columns the selector added.
TEST_F(MainWindowListTest, ColumnsComeBackAfterARestartAsTheyWereSeen)
{
    Write("Window Position", "10 20 900 560");
    auto widthsOf = [](CBrellinDlg& dlg) {
        std::vector<int> widths;
        for (int i = 0; i < dlg.Model()->columnCount(); ++i)
            widths.push_back(dlg.List()->horizontalHeader()->sectionSize(i));
        return widths;
    };
    auto start = [] {
        auto dlg = Start();
        dlg->show();
        QApplication::processEvents();
        return dlg;
    };
    auto close = [](std::unique_ptr<CBrellinDlg> dlg) {
        dlg->close();
        QApplication::processEvents();
    };
    auto addColumns = [](CBrellinDlg& dlg, std::vector<const char*> titles) {
        ModalScript script;
        script.Then([titles](QWidget* w) {
            auto* cols = static_cast<CColsDlg*>(w);
            for (const char* title : titles) {
                const QList<QListWidgetItem*> items = cols->Available()->findItems(QString::fromUtf8(title), Qt::MatchExactly);
                ASSERT_EQ(items.size(), 1) << title;
                items.front()->setSelected(true);
            }
            cols->OnAdd();
            cols->OnOK();
        });
        ASSERT_TRUE(dlg.Commands().Run(ID_DISPLAY_COLUMNS));
        ASSERT_EQ(script.Remaining(), 0u);
    };
    auto expectShownAs = [&](CBrellinDlg& dlg, const std::vector<int>& seen) {
        QHeaderView* header = dlg.List()->horizontalHeader();
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        ASSERT_EQ(dlg.Model()->columnCount(), int(seen.size()));
        for (int i = 0; i < dlg.Model()->columnCount(); ++i) {
            const QString title = dlg.Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            SCOPED_TRACE(title.toStdString());
            EXPECT_EQ(header->sectionSize(i), seen[size_t(i)]);
            // The title, its margins and the room of the sort arrow.
            EXPECT_GE(header->sectionSize(i), header->fontMetrics().horizontalAdvance(title) + 2 * margin + 16);
        }
    };

    // The first start: nothing stored.
    auto dlg = start();
    const std::vector<int> firstSeen = widthsOf(*dlg);
    close(std::move(dlg));
    dlg = start();
    expectShownAs(*dlg, firstSeen);
    close(std::move(dlg));

    // No widths stored: the selector lays out every column anew.
    Write("Column Size", "");
    dlg = start();
    addColumns(*dlg, {"Temperature", "Air Mass", "Exposure"});
    const std::vector<int> relaid = widthsOf(*dlg);
    close(std::move(dlg));
    dlg = start();
    expectShownAs(*dlg, relaid);

    // Stored widths: those stay as they were loaded, the added columns come back as seen.
    const std::vector<int> loaded = widthsOf(*dlg);
    addColumns(*dlg, {"Bin Mode", "Pixel Size (um)", "Tilt in X"});
    std::vector<int> seen = widthsOf(*dlg);
    std::copy(loaded.begin(), loaded.end(), seen.begin());
    close(std::move(dlg));
    dlg = start();
    expectShownAs(*dlg, seen);
}

// Widths stored as fractions of the list fill the list at the next start as they did when saved.
TEST_F(MainWindowListTest, StoredColumnFractionsFillTheRestoredList)
{
    Write("Column Size", "0.3 0.1 0.1 0.1 0.1 0.1 0.2 ");
    Write("Window Position", "10 20 760 560");
    auto dlg = Start();
    dlg->show();
    QApplication::processEvents();
    QHeaderView* header = dlg->List()->horizontalHeader();
    int sum = 0;
    for (int i = 0; i < dlg->Model()->columnCount(); ++i)
        sum += header->sectionSize(i);
    const int client = dlg->List()->viewport()->width();
    EXPECT_GT(client, 500);
    EXPECT_LE(sum, client);
    EXPECT_GE(sum, client - 7);  // each width truncated to whole pixels
    EXPECT_EQ(header->sectionSize(0), int(client * 0.3f));
}

// However small the user makes the window, the button column stays whole.
TEST_F(MainWindowListTest, TheButtonColumnStaysWhole)
{
    auto dlg = Start();
    dlg->show();
    dlg->resize(50, 50);
    QApplication::processEvents();
    for (int id : {IDC_OPEN, IDC_REMOVE, IDC_MEASURE, IDC_VIEW, IDC_CURVATURE, IDC_3D_PLOT, IDC_CHARTS}) {
        QPushButton* b = dlg->Button(id);
        const QRect inWindow(b->mapTo(dlg.get(), QPoint(0, 0)), b->size());
        EXPECT_TRUE(dlg->rect().contains(inWindow)) << b->text().toStdString();
    }
    EXPECT_GT(dlg->List()->width(), 1);
}

// A stored window size is never larger than the available screen, whatever its magnitude.
TEST_F(MainWindowListTest, RestoredWindowIsClampedToTheScreen)
{
    for (const char* position : {"0 0 16000 16000", "10 10 2147483647 2147483647", "-2147483647 0 2147483647 300"}) {
        Write("Window Position", position);
        auto dlg = Start();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(dlg->width(), available.width()) << position;
        EXPECT_LE(dlg->height(), available.height()) << position;
    }
}

/*
 * Runs the charts dialog: one combo picks the plotted Y column and the other the X column the
 * records are sorted by, both filled from g_ChartColumnTable. Each change stores the column id and
 * calls Plot, which sorts the records, refills the chart control and schedules a repaint. Create
 * runs OnInitDialog to fill the combos, lay out the controls and plot once, then centres the
 * window. The chart's tip callback reads records by point index, which matches because Plot adds
 * exactly one value pair per record in sorted order.
 */
#include "views/chart_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>

// The column id of each combo row, so a combo's current index maps back to an id.
int g_ChartXColumnIds[kChartColumnCount];
int g_ChartYColumnIds[kChartColumnCount];

namespace {

constexpr int kMargin = 7;

// Fills a combo with the chart columns and their ids; selects the row of `columnId`, else the first.
// Returns the selected id.
int FillColumns(QComboBox* combo, int* ids, int columnId)
{
    // Blocking signals keeps clear, addItem and setCurrentIndex from firing the change slots,
    // which would plot before setup is done.
    const QSignalBlocker blocker(combo);
    combo->clear();
    int selected = 0;
    // The table ends at kChartColumnCount rows or at a row whose columnId is -1.
    for (int i = 0; i < kChartColumnCount && g_ChartColumnTable[i].columnId != -1; ++i) {
        combo->addItem(QString::fromUtf8(g_ChartColumnTable[i].title));
        ids[i] = g_ChartColumnTable[i].columnId;
        if (ids[i] == columnId)
            selected = i;
    }
    combo->setCurrentIndex(selected);
    // When no row matches, row 0 is selected and its id returned.
    return ids[selected];
}

bool OneOf(int id, std::initializer_list<int> ids) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

CChartDlg::CChartDlg(std::vector<ImageProp> records, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      yCombo(new QComboBox(this)),
      xCombo(new QComboBox(this)),
      records(std::move(records)),
      chart(this),
      chartLabel_(new QLabel(QStringLiteral("Chart:"), this)),
      sortedLabel_(new QLabel(QStringLiteral("Sorted by:"), this))
{
    setWindowTitle(QStringLiteral("Charts"));
    setSizeGripEnabled(true);
    yCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    xCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(yCombo, &QComboBox::currentIndexChanged, this, [this] { OnSelChangeChart(); });
    connect(xCombo, &QComboBox::currentIndexChanged, this, [this] { OnSelChangeSortedBy(); });
    // Tips read the dialog's records through GetPointTip.
    chart.pointTip = [this](int index) { return GetPointTip(index); };
    chart.setFocusPolicy(Qt::StrongFocus);
    resize(640, 420);
}

bool CChartDlg::Create()
{
    OnInitDialog();
    // Centres on the primary screen's free area; without a screen the window keeps its place.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    return true;
}

bool CChartDlg::OnInitDialog()
{
    xColumn = FillColumns(xCombo, g_ChartXColumnIds, xColumn);
    FillColumns(yCombo, g_ChartYColumnIds, yColumn);  // yColumn keeps its value

    recordCount = int(records.size());

    // The controls' row at the top, the chart below it with equal margins.
    const int rowHeight = std::max(yCombo->sizeHint().height(), chartLabel_->sizeHint().height());
    int x = kMargin;
    // Lays the four controls out left to right at their size hints, each centred vertically in the
    // row, with a wider gap after yCombo separating the two pairs.
    for (QWidget* w : std::initializer_list<QWidget*>{chartLabel_, yCombo, sortedLabel_, xCombo}) {
        const QSize hint = w->sizeHint();
        w->setGeometry(x, kMargin + (rowHeight - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width() + (w == yCombo ? 3 * kMargin : kMargin);
    }
    // OnSize uses the chart's x as the margin on the right and bottom too.
    chart.move(kMargin, 2 * kMargin + rowHeight);
    OnSize();

    Plot();
    show();
    chart.setFocus();
    setWindowIcon(QApplication::windowIcon());
    return false;
}

void CChartDlg::Plot()
{
    const int sortId = g_ChartXColumnIds[std::max(xCombo->currentIndex(), 0)];
    // stable_sort keeps the earlier order among records with equal keys.
    std::stable_sort(records.begin(), records.end(),
                     [sortId](const ImageProp& a, const ImageProp& b) { return CompareByColumn(a, b, sortId) < 0; });

    // Clear sets default colours, which the three lines below replace.
    chart.Clear();
    chart.title = yCombo->currentText() + QStringLiteral(" vs. ") + xCombo->currentText();
    chart.seriesColours[0] = QColor(255, 0, 255);
    chart.seriesColours[1] = QColor(255, 255, 0);
    chart.seriesColours[2] = QColor(0, 255, 0);
    // These Y column ids get whole-number labels with step 5, column 14 one decimal with step 0.5,
    // and all others two decimals with step 0.2.
    if (OneOf(yColumn, {4, 5, 6, 11})) {
        chart.seriesFormats[0] = "%0.lf";
        chart.SetYStep(5);
    } else if (yColumn == 14) {
        chart.seriesFormats[0] = "%0.1lf";
        chart.SetYStep(0.5);
    } else {
        chart.seriesFormats[0] = "%0.2lf";
        chart.SetYStep(0.2);
    }
    chart.xFormat = OneOf(xColumn, {0, 4, 5, 9, 11, 15}) ? "%0.f" : "%0.1lf";
    // For these X columns the X labels are 1-based positions in the sorted order rather than the
    // column's values.
    const bool byIndex = OneOf(xColumn, {0, 9, 10, 15});
    for (int i = 0; i < recordCount; ++i) {
        const ImageProp& r = records[size_t(i)];
        chart.AddValue(0, GetColumnValue(&r, yColumn));
        // One Y and one X value per record keep point i, its X label and record i aligned.
        chart.AddValue(-1, byIndex ? double(i) + 1 : GetColumnValue(&r, xColumn));
    }
    chart.update();
}

void CChartDlg::OnSelChangeChart()
{
    yColumn = g_ChartYColumnIds[std::max(yCombo->currentIndex(), 0)];
    Plot();
}

void CChartDlg::OnSelChangeSortedBy()
{
    xColumn = g_ChartXColumnIds[std::max(xCombo->currentIndex(), 0)];
    Plot();
}

QString CChartDlg::GetPointTip(int index) const
{
    // An index outside the records gives an empty tip.
    if (index < 0 || index >= recordCount)
        return QString();
    const ImageProp& r = records[size_t(index)];
    return QString::fromStdString(GetColumnText(&r, yColumn) + ", " + GetColumnText(&r, xColumn) + "  [" +
                                  r.fileName + "]");
}

void CChartDlg::OnCancel()
{
    QDialog::reject();
    // deleteLater frees the dialog from the event loop once reject has returned.
    deleteLater();
}

void CChartDlg::OnSize()
{
    const QPoint at = chart.pos();
    // The chart keeps its left margin on the right and at the bottom, clamped at zero when the
    // window is too small.
    chart.resize(std::max(width() - at.x() - at.x(), 0), std::max(height() - at.y() - at.x(), 0));
}

void CChartDlg::resizeEvent(QResizeEvent* event)
{
    // The base class handles the event first, then the chart is fitted to the new size.
    QDialog::resizeEvent(event);
    OnSize();
}

/*
 * Shows an image file's header lines in a two-column list. DoModal runs OnInitDialog before the
 * modal loop. OnInitDialog loads the file at prop.fullPath for its header lines, splits each into
 * name and value with HeaderRows, and fills the list. FitColumns then gives the value column
 * whatever width the name column leaves, and does so again on every resize.
 */
#include "views/fits_header.h"

#include "engine/files/image_loading.h"
#include "platform/desktop/window_loop.h"
#include "platform/feedback/operation_guard.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>

namespace {

// The list's client width: inside its frame, without scroll bars (the window may not be laid out yet).
int ListClientWidth(const QTreeWidget* list) { return list->maximumViewportSize().width(); }

}  // namespace

std::vector<HeaderRow> HeaderRows(const std::vector<std::string>& lines, int count)
{
    std::vector<HeaderRow> rows;
    // A negative count reads no lines, and the count can never reach past the end of the vector.
    const size_t end = std::min(lines.size(), size_t(std::max(count, 0)));
    for (size_t i = 0; i < end; ++i) {
        const std::string& line = lines[i];
        // An empty line or "End" ends the list, and no later line is shown.
        if (line.empty() || line == "End")
            break;
        const size_t sep = line.find(" = ");
        // The split is at the first " = ". A line that starts with it, such as " = HISTORY ...",
        // goes whole into the value column.
        if (sep != std::string::npos && sep > 0)
            rows.push_back({line.substr(0, sep), line.substr(sep + 3)});
        else
            rows.push_back({std::string(), line});
    }
    return rows;
}

CFitsHeader::CFitsHeader(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      list_(new QTreeWidget(this))
{
    setWindowTitle(QStringLiteral("Image Header"));
    list_->setColumnCount(2);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionsMovable(false);
    // 316 x 135 dialog units of the window's font.
    const QFontMetrics metrics(font());
    // Dialog units are a quarter of the average character width and an eighth of the line height:
    // with 8 and 16 pixels, the window is 632 x 270.
    resize(316 * metrics.averageCharWidth() / 4, 135 * metrics.height() / 8);
    list_->setGeometry(rect());
}

int CFitsHeader::DoModal()
{
    OnInitDialog();
    return ExecModalToOwner(*this);
}

bool CFitsHeader::OnInitDialog()
{
    const char* step = "Enter";
    // step is captured by reference and set before each stage, so its value tracks the stage
    // reached.
    RunGuarded("FitsHeader Viewer", step, [&] {
        setWindowIcon(QApplication::windowIcon());
        step = "Columns";
        list_->setGeometry(rect());
        const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
        // A quarter of the width goes to the name column and three quarters to the value: a client
        // width of 600 with a 16-pixel bar gives w = 146, so the widths are 144 and 436.
        const int w = (ListClientWidth(list_) - scrollBar) / 4;
        list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
        list_->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
        list_->headerItem()->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
        list_->setColumnWidth(0, w - 2);
        list_->setColumnWidth(1, 3 * w - 2);
        setWindowTitle(QStringLiteral("Image Header - ") + QString::fromStdString(prop.fileName));

        step = "Load";
        std::vector<std::string> lines;
        int count = 0;
        double scale = -1;
        // The image is loaded only for its header lines and is released when the lambda ends. If
        // loading fails, the list stays empty.
        ImagePtr image(LoadImageFile(prop.fullPath, &scale, nullptr, &lines, &count));
        if (image) {
            step = "Fill";
            for (const HeaderRow& row : HeaderRows(lines, count)) {
                auto* item = new QTreeWidgetItem(list_);
                item->setText(0, QString::fromStdString(row.name));
                item->setText(1, QString::fromStdString(row.value));
            }
        }
    });
    FitColumns();
    return true;
}

void CFitsHeader::FitColumns()
{
    if (!list_)
        return;
    list_->setGeometry(rect());
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    // The value column takes the width the name column leaves, never less than 0.
    list_->setColumnWidth(1, std::max(ListClientWidth(list_) - list_->columnWidth(0) - scrollBar, 0));
}

void CFitsHeader::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FitColumns();
}

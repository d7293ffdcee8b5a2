/*
 * A horizontal header that reserves room at the right of each section for the model's sort arrow
 * and draws the title and the arrow side by side. sectionSizeFromContents widens sections through
 * TitleWidth, and paintSection falls back to the default drawing when the model gives no icon
 * decoration.
 */
#include "analysis/list_header.h"

#include <QIcon>
#include <QPainter>
#include <QStyleOptionHeader>

namespace {

constexpr int kArrowSize = 16;

}  // namespace

ListHeader::ListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

int ListHeader::TitleWidth(const QString& title) const
{
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    // Text width plus four header margins, the 16-pixel arrow and 2 spare pixels; 60 pixels of
    // text with a margin of 4 give 60 + 16 + 16 + 2 = 94.
    return fontMetrics().horizontalAdvance(title) + 4 * margin + kArrowSize + 2;
}

QSize ListHeader::sectionSizeFromContents(int logicalIndex) const
{
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    const QString title = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
    // Only widens: the base size is kept when it is already larger.
    size.setWidth(std::max(size.width(), TitleWidth(title)));
    return size;
}

void ListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    const QVariant decoration = model() ? model()->headerData(logicalIndex, orientation(), Qt::DecorationRole) : QVariant();
    if (!rect.isValid() || !decoration.canConvert<QIcon>()) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logicalIndex);
    opt.rect = rect;
    // The icon is cleared so that the style does not draw it in its own place; it is painted
    // separately below.
    opt.icon = QIcon();
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    // The section's frame and background, then the title left of the arrow, then the arrow.
    painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    QStyleOptionHeader label = opt;
    // The label's rect stops one margin and the arrow's width short of the right edge, so the
    // title stays left of the arrow.
    label.rect = rect.adjusted(0, 0, -(kArrowSize + margin), 0);
    style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    // The arrow sits one margin in from the right edge and is centred vertically in the section.
    const QRect arrow(rect.right() - margin - kArrowSize + 1, rect.top() + (rect.height() - kArrowSize) / 2, kArrowSize,
                      kArrowSize);
    qvariant_cast<QIcon>(decoration).paint(painter, arrow);
    painter->restore();
}

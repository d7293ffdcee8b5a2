// The list's column header: the sort column's arrow (the model's header decoration) is drawn at the
// right end of the section, after the title, never over it.
#pragma once

#include <QHeaderView>

class ListHeader : public QHeaderView {
public:
    explicit ListHeader(QWidget* parent = nullptr);

    // The width a section needs to show its title whole, with room for the arrow.
    int TitleWidth(const QString& title) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;
};

// The rows of the main window's image list. Each row owns its ImageProp and keeps the cell texts that
// the window last wrote, like a report-view list control: texts change only when the window rewrites
// them. Check boxes are shown in the first column while checkbox mode is on.
#pragma once

#include "engine/files/image_prop.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ImageListModel : public QAbstractTableModel {
public:
    struct Column {
        QString title;
        int columnId = -1;
        bool rightAligned = false;
    };

    explicit ImageListModel(QObject* parent = nullptr);
    ~ImageListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Columns: removing every column keeps the rows (their texts are cleared).
    void SetColumns(const std::vector<Column>& columns);

    // Inserts a row owning `prop` at `position` (clamped to the row count); its first cell shows the
    // file name. Returns the row index.
    int InsertRow(int position, std::unique_ptr<ImageProp> prop);
    // Deletes a row and its record.
    void DeleteRow(int row);

    ImageProp* Prop(int row) const;
    // The row of a record, -1 when no row holds it.
    int FindRow(const ImageProp* prop) const;

    void SetCellText(int row, int column, const QString& text);
    QString CellText(int row, int column) const;

    void SetCheckboxes(bool on);
    bool Checkboxes() const { return checkboxes_; }
    bool Checked(int row) const;
    void SetChecked(int row, bool checked);

    // The sort column's header image: 0 the down arrow, 1 the up arrow, -1 none.
    void SetHeaderImage(int column, int image);
    int HeaderImage(int column) const;

    // Reorders the rows by `compare` (negative: a before b), stably; selections and other persistent
    // indexes follow their rows.
    void SortRows(const std::function<int(const ImageProp*, const ImageProp*)>& compare);

    // Called after a check box changed by the user.
    std::function<void(int row)> onCheckChanged;

private:
    struct Row {
        std::unique_ptr<ImageProp> prop;
        bool checked = false;
        std::vector<QString> texts;
    };
    std::vector<Row> rows_;
    std::vector<Column> columns_;
    std::vector<int> headerImages_;
    bool checkboxes_ = false;
    QIcon arrows_[2];
};

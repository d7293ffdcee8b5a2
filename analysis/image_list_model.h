// The rows of the main window's image list. Each row owns its ImageProp; the model computes each
// cell's text (display role) and the number it shows (ValueRole) from the record and the column
// table. Like a report-view list control, what a row shows changes only when it is redrawn: the
// texts and values are a snapshot taken by Redraw, not read from the record at each paint. Check
// boxes are shown in the first column while checkbox mode is on.
#pragma once

#include "engine/files/image_prop.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ImageListModel : public QAbstractTableModel {
public:
    // The number a cell shows (double; the observation time in seconds for the date column), or
    // nothing for text columns and empty cells. As the text, a snapshot of the last redraw.
    static constexpr int ValueRole = Qt::UserRole + 1;
    // The column id of a column (headerData, horizontal).
    static constexpr int ColumnIdRole = Qt::UserRole + 2;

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

    // Columns: removing every column keeps the rows (their texts are cleared until the next redraw).
    void SetColumns(const std::vector<Column>& columns);
    // The columns of these ids, titled and aligned as the column table says (unknown ids skipped).
    void SetColumnIds(const std::vector<int>& ids);
    int ColumnId(int column) const;

    // "In Arcsecs": how FWHM and offsets are shown from the next redraw on.
    void SetInArcsecs(bool on) { inArcsecs_ = on; }
    bool InArcsecs() const { return inArcsecs_; }
    // The redraw: the row's texts and values computed again from its record.
    void Redraw(int row);
    // Every row (allRows) or the rows whose record asks for it (needsRedraw), which is then cleared.
    void RedrawRows(bool allRows);

    // Inserts a row owning `prop` at `position` (clamped to the row count); its first cell shows the
    // file name. Returns the row index.
    int InsertRow(int position, std::unique_ptr<ImageProp> prop);
    // Deletes a row and its record.
    void DeleteRow(int row);

    // The row of file `name` in `folder` (names compare exactly, as the file system compares them),
    // or -1.
    int FindFile(const std::string& folder, const std::string& name) const;
    // The row's record names the file by its new name (same folder); its texts follow at the next
    // redraw.
    void RenameRow(int row, const std::string& name);
    // The row's file was replaced by another file of the same name: the row gets a fresh record of
    // that name, as a newly listed file has (not measured); windows that show the old record keep
    // it for as long as they hold it.
    void RenewRow(int row);

    ImageProp* Prop(int row) const;
    // Copies of every row's record, in row order (for windows that keep their own).
    std::vector<ImageProp> Records() const;
    // A weak reference to a row's record, for windows that show it and may outlive the row.
    std::weak_ptr<ImageProp> PropRef(int row) const;
    // The row of a record, -1 when no row holds it.
    int FindRow(const ImageProp* prop) const;

    QString CellText(int row, int column) const;
    // The snapshot value of a cell; nothing for text columns and empty cells.
    std::optional<double> CellValue(int row, int column) const;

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
        std::shared_ptr<ImageProp> prop;  // shared only with weak references (PropRef)
        bool checked = false;
        std::vector<QString> texts;
        std::vector<std::optional<double>> values;
    };
    void ClearCells(Row& row) const;
    std::vector<Row> rows_;
    std::vector<Column> columns_;
    std::vector<int> headerImages_;
    bool checkboxes_ = false;
    bool inArcsecs_ = true;
    QIcon arrows_[2];
};

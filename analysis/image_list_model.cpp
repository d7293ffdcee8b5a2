/*
 * Serves the image list to Qt views as a flat table. rows_ holds each file's record with cached
 * cell texts and values, and columns_ holds the column set; each row's cache has one entry per
 * column. Cells are filled only by Redraw or RedrawRows, which call ItemString and ItemNumber on
 * the record and emit dataChanged, while data() reads only that cache. SetColumns resets the model
 * and clears every row's cache, so a redraw must follow before any cell but the file name shows
 * anything. Check state, header sort arrows and sorting keep their own state beside the cells, and
 * SortRows moves persistent indexes with their rows.
 */
#include "analysis/image_list_model.h"

#include "engine/files/column_table.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

#include <algorithm>
#include <numeric>

namespace {

// The two header images: 0 a down-pointing triangle, 1 an up-pointing one.
QIcon Triangle(bool up)
{
    QPixmap pixmap(16, 16);
    // Transparent fill so that only the triangle shows over the header's background.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(96, 96, 96));
    QPolygon shape;
    // Both shapes share the base from x 4 to 12 and the height from y 5 to 11; only the apex
    // differs, at (8, 5) for up and (8, 11) for down.
    if (up)
        shape << QPoint(4, 11) << QPoint(12, 11) << QPoint(8, 5);
    else
        shape << QPoint(4, 5) << QPoint(12, 5) << QPoint(8, 11);
    painter.drawPolygon(shape);
    return QIcon(pixmap);
}

}  // namespace

ImageListModel::ImageListModel(QObject* parent) : QAbstractTableModel(parent)
{
    // The array index is the header image number, since headerData returns arrows_[image] for
    // image 0 or 1.
    arrows_[0] = Triangle(false);
    arrows_[1] = Triangle(true);
}

ImageListModel::~ImageListModel() = default;

// A flat table: only the invisible root has children, so any valid parent gets zero rows, and
// columnCount follows the same rule.
int ImageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int ImageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant ImageListModel::data(const QModelIndex& index, int role) const
{
    // Indexes past the current row or column count give an empty QVariant instead of reading past
    // the vectors.
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= int(columns_.size()))
        return {};
    const Row& row = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // Reads the text cached by the last ClearCells or Redraw; a missing entry shows as empty
        // text.
        return size_t(index.column()) < row.texts.size() ? row.texts[size_t(index.column())] : QString();
    case ValueRole:
        // An empty optional (a text column, or a row not yet redrawn) gives an invalid QVariant,
        // so a cell with no number stays distinct from one holding 0.
        if (size_t(index.column()) < row.values.size() && row.values[size_t(index.column())])
            return *row.values[size_t(index.column())];
        return {};
    case Qt::CheckStateRole:
        // Check state exists only in column 0 and only while checkbox mode is on; elsewhere no
        // check box is drawn.
        if (checkboxes_ && index.column() == 0)
            return row.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        return columns_[size_t(index.column())].rightAligned ? int(Qt::AlignRight | Qt::AlignVCenter)
                                                             : int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

bool ImageListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // flags() never offers ItemIsEditable, so the only edit accepted here is the column-0 check
    // box in checkbox mode.
    if (role != Qt::CheckStateRole || !checkboxes_ || !index.isValid() || index.column() != 0 ||
        index.row() >= int(rows_.size()))
        return false;
    // Any value other than Qt::Checked, partial included, counts as unchecked. SetChecked emits
    // only on a real change, but onCheckChanged is called either way.
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    if (onCheckChanged)
        onCheckChanged(index.row());
    return true;
}

Qt::ItemFlags ImageListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell can be selected and dragged.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (checkboxes_ && index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ImageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size()))
        return {};
    const Column& c = columns_[size_t(section)];
    switch (role) {
    case Qt::DisplayRole:
        return c.title;
    case ColumnIdRole:
        return c.columnId;
    case Qt::TextAlignmentRole:
        return c.rightAligned ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::DecorationRole: {
        // HeaderImage gives -1 for no arrow; any value but 0 or 1 yields no decoration, and
        // ListHeader then paints the section in the default way.
        const int image = HeaderImage(section);
        return image == 0 || image == 1 ? QVariant(arrows_[image]) : QVariant();
    }
    default:
        return {};
    }
}

void ImageListModel::ClearCells(Row& row) const
{
    // Sizes both caches to the current column count; CellText, CellValue and Redraw index them
    // without further checks and rely on this.
    row.texts.assign(columns_.size(), QString());
    row.values.assign(columns_.size(), std::nullopt);
    // The item text (first column) is the file name until the row is redrawn.
    if (!row.texts.empty() && row.prop)
        row.texts[0] = QString::fromStdString(row.prop->fileName);
}

void ImageListModel::SetColumns(const std::vector<Column>& columns)
{
    // A full reset, because the column count may change and every cache is rebuilt; views drop the
    // indexes they held.
    beginResetModel();
    columns_ = columns;
    // Every sort arrow is removed along with the old layout.
    headerImages_.assign(columns_.size(), -1);
    for (Row& row : rows_)
        ClearCells(row);
    endResetModel();
}

void ImageListModel::SetColumnIds(const std::vector<int>& ids)
{
    std::vector<Column> columns;
    for (int id : ids) {
        // Ids missing from the column table are skipped, so ids {3, 999, 7} with 999 unknown give
        // two columns.
        const int k = FindColumnStruct(id);
        if (k < 0)
            continue;
        const ColumnInfo& info = g_ColumnTable[k];
        // Format 1 in the column table marks a right-aligned column; every other format is
        // left-aligned.
        columns.push_back({QString::fromUtf8(info.title), info.columnId, info.format == 1});
    }
    SetColumns(columns);
}

int ImageListModel::ColumnId(int column) const
{
    // -1 for a column out of range, the same value a Column holds when no id was set.
    return column >= 0 && column < int(columns_.size()) ? columns_[size_t(column)].columnId : -1;
}

void ImageListModel::Redraw(int row)
{
    // A row without a record keeps its cache as it is.
    if (row < 0 || row >= int(rows_.size()) || !rows_[size_t(row)].prop)
        return;
    Row& r = rows_[size_t(row)];
    bool changed = false;
    for (size_t j = 0; j < columns_.size(); ++j) {
        const int id = columns_[j].columnId;
        // Text and number are both computed with the current inArcsecs_, so SetInArcsecs affects
        // only the cells redrawn after it.
        QString text = QString::fromStdString(ItemString(*r.prop, id, inArcsecs_));
        std::optional<double> value = ItemNumber(*r.prop, id, inArcsecs_);
        // Only a cell whose text or value differs from the snapshot counts; a redraw that
        // reproduces the snapshot emits nothing.
        if (text != r.texts[j] || value != r.values[j]) {
            r.texts[j] = std::move(text);
            r.values[j] = value;
            changed = true;
        }
    }
    if (changed && !columns_.empty())
        emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1), {Qt::DisplayRole, ValueRole});
}

void ImageListModel::RedrawRows(bool allRows)
{
    for (int row = int(rows_.size()) - 1; row >= 0; --row) {
        ImageProp* p = rows_[size_t(row)].prop.get();
        // With allRows set, every row that has a record is redrawn and its flag reset, whether or
        // not the flag was set.
        if (!p || !(allRows || p->needsRedraw))
            continue;
        Redraw(row);
        p->needsRedraw = 0;
    }
}

int ImageListModel::InsertRow(int position, std::unique_ptr<ImageProp> prop)
{
    // -3 becomes 0, and 10 with 4 rows becomes 4 (an append); the clamped position is the one
    // returned.
    position = std::clamp(position, 0, int(rows_.size()));
    beginInsertRows(QModelIndex(), position, position);
    Row row;
    row.prop = std::move(prop);
    // ClearCells needs row.prop already set, or column 0 would stay empty instead of showing the
    // file name.
    ClearCells(row);
    rows_.insert(rows_.begin() + position, std::move(row));
    endInsertRows();
    return position;
}

void ImageListModel::DeleteRow(int row)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    // Erasing the Row drops the model's shared reference, so a PropRef to this record can no
    // longer be locked unless another owner still holds it.
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

int ImageListModel::FindFile(const std::string& folder, const std::string& name) const
{
    // A linear search from the top, so the first row wins if a file is listed twice; folder and
    // name must both match byte for byte.
    for (size_t row = 0; row < rows_.size(); ++row) {
        const ImageProp* p = rows_[row].prop.get();
        if (p && p->fileName == name && p->folder == folder)
            return int(row);
    }
    return -1;
}

void ImageListModel::RenameRow(int row, const std::string& name)
{
    ImageProp* p = Prop(row);
    if (!p)
        return;
    p->fileName = name;
    // The full path is plain concatenation, so folder must already end with its separator.
    p->fullPath = p->folder + name;
    // Only the record is marked; the row's cached texts change at the next RedrawRows.
    p->needsRedraw = 1;
}

void ImageListModel::RenewRow(int row)
{
    const ImageProp* old = Prop(row);
    if (!old)
        return;
    // Only the path, name and folder carry over; every measured field starts at its default.
    // Pointers from Prop taken before this call refer to the old record.
    auto fresh = std::make_shared<ImageProp>();
    fresh->fullPath = old->fullPath;
    fresh->fileName = old->fileName;
    fresh->folder = old->folder;
    fresh->needsRedraw = 1;
    rows_[size_t(row)].prop = std::move(fresh);
}

ImageProp* ImageListModel::Prop(int row) const
{
    // A raw pointer into the row's record, usable only until that row is deleted or renewed.
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)].prop.get() : nullptr;
}

std::vector<ImageProp> ImageListModel::Records() const
{
    std::vector<ImageProp> records;
    // Rows without a record are skipped, so the result can be shorter than rowCount and its
    // positions need not match row numbers.
    records.reserve(rows_.size());
    for (const auto& row : rows_)
        if (row.prop)
            records.push_back(*row.prop);
    return records;
}

std::weak_ptr<ImageProp> ImageListModel::PropRef(int row) const
{
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)].prop : std::weak_ptr<ImageProp>();
}

int ImageListModel::FindRow(const ImageProp* prop) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].prop.get() == prop)
            return int(i);
    return -1;
}

QString ImageListModel::CellText(int row, int column) const
{
    if (row < 0 || row >= int(rows_.size()) || column < 0 || column >= int(columns_.size()))
        return QString();
    return rows_[size_t(row)].texts[size_t(column)];
}

std::optional<double> ImageListModel::CellValue(int row, int column) const
{
    if (row < 0 || row >= int(rows_.size()) || column < 0 || column >= int(columns_.size()))
        return std::nullopt;
    return rows_[size_t(row)].values[size_t(column)];
}

void ImageListModel::SetCheckboxes(bool on)
{
    if (checkboxes_ == on)
        return;
    checkboxes_ = on;
    // One signal covers column 0 of every row, the only column whose check state depends on the
    // mode.
    if (!rows_.empty() && !columns_.empty())
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 0), {Qt::CheckStateRole});
}

bool ImageListModel::Checked(int row) const { return row >= 0 && row < int(rows_.size()) && rows_[size_t(row)].checked; }

void ImageListModel::SetChecked(int row, bool checked)
{
    if (row < 0 || row >= int(rows_.size()) || rows_[size_t(row)].checked == checked)
        return;
    rows_[size_t(row)].checked = checked;
    // With no columns, index() would be invalid, so only the stored state changes and no signal is
    // sent.
    if (!columns_.empty()) {
        const QModelIndex i = index(row, 0);
        emit dataChanged(i, i, {Qt::CheckStateRole});
    }
}

void ImageListModel::SetHeaderImage(int column, int image)
{
    // Bounded by headerImages_, which SetColumns keeps the same length as columns_.
    if (column < 0 || column >= int(headerImages_.size()))
        return;
    headerImages_[size_t(column)] = image;
    // The header then repaints that section and fetches the new decoration through headerData.
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int ImageListModel::HeaderImage(int column) const
{
    return column >= 0 && column < int(headerImages_.size()) ? headerImages_[size_t(column)] : -1;
}

void ImageListModel::SortRows(const std::function<int(const ImageProp*, const ImageProp*)>& compare)
{
    if (rows_.size() < 2)
        return;
    // Views are told before any row moves and again after all have moved, with the vertical-sort
    // hint.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Row numbers are sorted instead of rows, so compare always sees records at their old
    // positions while order is built.
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps rows that compare equal in their current order; compare's sign is turned
    // into a strict less-than, and a row without a record passes nullptr.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return compare(rows_[size_t(a)].prop.get(), rows_[size_t(b)].prop.get()) < 0;
    });
    // newRowOf inverts the permutation: order[i] is the old row placed at i, so newRowOf[old] = i;
    // order {2, 0, 1} gives newRowOf {1, 2, 0}.
    std::vector<int> newRowOf(rows_.size());
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        newRowOf[size_t(order[i])] = int(i);
        sorted.push_back(std::move(rows_[size_t(order[i])]));
    }
    rows_ = std::move(sorted);
    // Each persistent index, such as a selection, moves to its row's new position in the same
    // column; invalid ones stay invalid.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to.append(i.isValid() && i.row() < int(newRowOf.size()) ? index(newRowOf[size_t(i.row())], i.column())
                                                                 : QModelIndex());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

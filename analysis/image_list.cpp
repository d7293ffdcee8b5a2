// The main window's image list: rows, columns, marks, sorting and the status line.
#include "analysis/app_context.h"
#include "analysis/app_globals.h"
#include "analysis/brellin_dlg.h"
#include "analysis/cols_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/list_header.h"
#include "engine/files/image_prop.h"
#include "engine/image/c_number.h"
#include "engine/image/user_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"
#include "views/file_prompts.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <exception>

namespace {

std::unique_ptr<ImageProp> NewRecord(const std::string& folder, const std::string& name)
{
    auto prop = std::make_unique<ImageProp>();
    prop->fullPath = folder + name;
    prop->fileName = name;
    prop->folder = folder;
    prop->needsRedraw = 1;
    return prop;
}

}  // namespace

int CBrellinDlg::FindFile(const std::string& fileName, const std::string& folder) const
{
    return model_->FindFile(folder, fileName) >= 0 ? 1 : 0;
}

std::string CBrellinDlg::GetItemString(int row, int columnId) const
{
    const ImageProp* p = model_->Prop(row);
    return p ? ItemString(*p, columnId, inArcsecs != 0) : std::string();
}

float CBrellinDlg::GetItemValue(int row, int columnId) const
{
    const ImageProp* p = model_->Prop(row);
    return p ? ItemValue(*p, columnId, inArcsecs != 0) : -1.0f;
}

int64_t CBrellinDlg::GetItemDate(int row, int columnId) const
{
    const ImageProp* p = model_->Prop(row);
    return p ? ItemDate(*p, columnId) : int64_t(-1);
}

int CBrellinDlg::ColumnCompare(const ImageProp* item1, const ImageProp* item2, int columnId, bool reverse, bool inArcsecs)
{
    if (!item1 || !item2)
        return 0;
    const int result = CompareItems(*item1, *item2, columnId, inArcsecs);
    return reverse ? -result : result;
}

void CBrellinDlg::SortList()
{
    const int id = columnLayout.SortColumnId();
    const bool reverse = sortReverse != 0, arcsecs = inArcsecs != 0;
    model_->SortRows([id, reverse, arcsecs](const ImageProp* a, const ImageProp* b) {
        return ColumnCompare(a, b, id, reverse, arcsecs);
    });
}

void CBrellinDlg::RedrawColumns(bool rebuild, bool allRows)
{
    if (!list_)
        return;
    const char* step = "Enter";
    RunGuarded("RedrawColumns", step, [&] {
        // Only ids the column table knows are shown.
        columnLayout.DropUnknownColumns();
        if (rebuild) {
            step = "Create Error";
            allRows = true;
            needCurvature = 0;
            for (int id : shownColumns)
                if (id >= 16 && id <= 19)
                    needCurvature = 1;
            step = "InsertColumn";
            // New columns keep the rows, their check marks and the selection (the marks of
            // selection mode), and the status line follows.
            const QModelIndexList selected = list_->selectionModel()->selectedRows();
            const int current = list_->currentIndex().row();
            model_->SetColumnIds(shownColumns);
            QItemSelection reselect;
            for (const QModelIndex& i : selected)
                reselect.select(model_->index(i.row(), 0), model_->index(i.row(), std::max(model_->columnCount() - 1, 0)));
            list_->selectionModel()->select(reselect, QItemSelectionModel::ClearAndSelect);
            if (current >= 0 && model_->columnCount() > 0)
                list_->selectionModel()->setCurrentIndex(model_->index(current, 0), QItemSelectionModel::NoUpdate);
            selectionChanged = 1;
            const std::vector<int> widths = ColumnWidths();
            for (size_t j = 0; j < widths.size(); ++j)
                list_->setColumnWidth(int(j), widths[j]);
        }
        step = "Before iProp";
        model_->SetInArcsecs(inArcsecs != 0);
        model_->RedrawRows(allRows);
    });
}

std::vector<int> CBrellinDlg::ColumnWidths() const
{
    // The list's width shared by the columns' width units, except that no column is narrower than
    // its title in the platform's font with room for the sort arrow (the units were made for a
    // smaller face): such a column takes its title's width and the others share what is left.
    const int n = ShownColumnCount();
    std::vector<int> units(static_cast<size_t>(n)), titles(static_cast<size_t>(n));
    const auto* header = static_cast<const ListHeader*>(list_->horizontalHeader());
    for (int j = 0; j < n; ++j) {
        const ColumnInfo& info = g_ColumnTable[FindColumnStruct(shownColumns[size_t(j)])];
        units[size_t(j)] = info.widthUnits;
        titles[size_t(j)] = header->TitleWidth(QString::fromUtf8(info.title));
    }
    const int scrollWidth = list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int available = ListClientWidth(list_->width()) - scrollWidth;
    std::vector<bool> byTitle(static_cast<size_t>(n), false);
    int unit = 0;
    for (bool changed = true; changed;) {
        changed = false;
        int freeUnits = 0, space = available;
        for (int j = 0; j < n; ++j) {
            if (byTitle[size_t(j)])
                space -= titles[size_t(j)];
            else
                freeUnits += units[size_t(j)];
        }
        unit = freeUnits > 0 ? std::max(space, 0) / freeUnits : 0;
        for (int j = 0; j < n; ++j)
            if (!byTitle[size_t(j)] && units[size_t(j)] * unit - 2 < titles[size_t(j)]) {
                byTitle[size_t(j)] = true;
                changed = true;
            }
    }
    std::vector<int> widths(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
        widths[size_t(j)] = byTitle[size_t(j)] ? titles[size_t(j)] : std::max(units[size_t(j)] * unit - 2, 1);
    return widths;
}

bool CBrellinDlg::IsRowMarked(int row) const
{
    if (useCheckboxes)
        return model_->Checked(row);
    return list_->selectionModel()->isRowSelected(row, QModelIndex());
}

std::vector<int> CBrellinDlg::MarkedRows() const
{
    std::vector<int> rows;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (IsRowMarked(row))
            rows.push_back(row);
    return rows;
}

int CBrellinDlg::CountMarkedItems() const { return int(MarkedRows().size()); }

void CBrellinDlg::OnUpdateStatus()
{
    if (!selectionChanged)
        return;
    const int marked = CountMarkedItems();
    const int rows = model_->rowCount();
    statusText = QString::fromStdString(CFormat("%d / %d", marked, rows));
    UpdateData(false);
    selectionChanged = 0;
    for (int id : {IDC_REMOVE, IDC_VIEW, IDC_CURVATURE, IDC_3D_PLOT})
        EnableControl(id, marked > 0);
    EnableControl(IDC_MEASURE, rows > 0);
    EnableControl(IDC_CHARTS, rows > 0);
    Button(IDC_MEASURE)->setText(marked > 0 ? QStringLiteral("Measure") : QStringLiteral("Measure All"));
}

void CBrellinDlg::OnClickedOpen()
{
    const char* step = "Enter";
    RunGuarded("OnClickedOpen", step, [&] {
        step = "GetOpenFileName";
        FileDialogRequest request;
        request.title = "Select Images";
        request.folder = g_CurrentFolder;
        request.filter = kImageOpenFilter;
        request.multiple = true;
        const std::vector<std::string> paths = GetFeedback().FileDialog(this, request);
        if (paths.empty())
            return;
        for (const std::string& path : paths) {
            std::string folder, name;
            SplitPath(path, folder, name);
            g_CurrentFolder = folder;
            step = "FindFile";
            if (FindFile(name, folder))
                continue;
            step = "new ImageProp";
            auto prop = NewRecord(folder, name);
            const std::string fullPath = prop->fullPath;
            step = "InsertItem";
            model_->InsertRow(model_->rowCount(), std::move(prop));
            TheAppContext().AddToRecentFileList(fullPath);
        }
        RedrawColumns(false, false);
        SortList();
    });
}

int CBrellinDlg::AddImageFile(const std::string& path)
{
    std::string folder, name;
    SplitPath(path, folder, name);
    if (!FindFile(name, folder)) {
        model_->InsertRow(int(folder.size()), NewRecord(folder, name));
        selectionChanged = 1;
        OnUpdateStatus();
    }
    return 1;
}

void CBrellinDlg::OnClickedRemove()
{
    const char* step = "Enter";
    RunGuarded("Remove", step, [&] {
        const std::vector<int> marked = MarkedRows();
        for (auto it = marked.rbegin(); it != marked.rend(); ++it)
            model_->DeleteRow(*it);
        SortList();
    });
}

void CBrellinDlg::MarkAllRows(bool mark)
{
    if (useCheckboxes) {
        for (int row = 0; row < model_->rowCount(); ++row)
            model_->SetChecked(row, mark);
    } else if (mark) {
        list_->selectAll();
    } else {
        list_->clearSelection();
    }
    selectionChanged = 1;
}

void CBrellinDlg::MarkSelectedRows(bool mark)
{
    if (useCheckboxes) {
        for (const QModelIndex& i : list_->selectionModel()->selectedRows())
            model_->SetChecked(i.row(), mark);
    } else if (!mark) {
        list_->clearSelection();  // marking the selected rows leaves the selection as it is
    }
    selectionChanged = 1;
}

void CBrellinDlg::OnCheckAll() { MarkAllRows(true); }

void CBrellinDlg::OnUncheckAll() { MarkAllRows(false); }

void CBrellinDlg::OnCheckHighlighted() { MarkSelectedRows(true); }

void CBrellinDlg::OnUncheckHighlighted() { MarkSelectedRows(false); }

void CBrellinDlg::OnUseCheckboxes()
{
    // For this run only: the setting is written by the window-menu toggle alone.
    useCheckboxes = useCheckboxes ? 0 : 1;
    model_->SetCheckboxes(useCheckboxes != 0);
    selectionChanged = 1;
}

void CBrellinDlg::OnDisplayColumns()
{
    CColsDlg dlg(this, shownColumns);
    if (dlg.DoModal() == QDialog::Accepted) {
        sortColumn = 0;
        RedrawColumns(true, true);
        NoteColumnWidths(true);
    }
}

void CBrellinDlg::NoteColumnWidths(bool relaid)
{
    // Between runs, a column without a loaded width keeps the share of the list it was laid out with.
    std::vector<int> widths;
    for (int j = 0; j < model_->columnCount(); ++j)
        widths.push_back(list_->columnWidth(j));
    columnLayout.NoteSeenWidths(widths, ListClientWidth(list_->width()), relaid);
}

void CBrellinDlg::SetSortHeaderImage()
{
    model_->SetHeaderImage(sortColumn, sortReverse ? 0 : 1);
}

void CBrellinDlg::OnHeaderClick(int column)
{
    const char* step = "Enter";
    RunGuarded("OnHeaderClick", step, [&] {
        if (column < 0 || column >= model_->columnCount())
            return;
        if (column == sortColumn) {
            sortReverse = sortReverse ? 0 : 1;
        } else {
            if (sortColumn >= 0)
                model_->SetHeaderImage(sortColumn, -1);
            sortColumn = column;
            sortReverse = 0;
        }
        SetSortHeaderImage();
        SortList();
    });
}

void CBrellinDlg::OnClickedInArcsecs()
{
    UpdateData(true);
    RedrawColumns(false, true);
}

void CBrellinDlg::OnListKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Delete)
        OnCommand(IDC_REMOVE);
    else if (key == Qt::Key_A && (modifiers & Qt::ControlModifier))
        OnCommand(ID_CHECK_ALL);
}

bool CBrellinDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete || (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier))) {
            OnListKeyDown(key->key(), key->modifiers());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

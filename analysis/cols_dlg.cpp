/*
 * Lets the user choose which columns the list shows and in what order, by moving column titles
 * between a sorted "available" list and an ordered "displayed" list. DoModal fills both lists from
 * the caller's id vector before the dialog runs. The buttons and double-clicks then only rearrange
 * list items. OnOK maps the displayed titles back to column ids through g_ColumnTable and writes
 * them into the referenced vector, so Cancel leaves the caller's ids untouched.
 */
#include "analysis/cols_dlg.h"

#include "engine/files/column_table.h"
#include "platform/desktop/window_loop.h"
#include "platform/feedback/feedback.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

CColsDlg::CColsDlg(QWidget* parent, std::vector<int32_t>& shownColumns)
    : QDialog(parent), shownColumns_(shownColumns), available_(new QListWidget(this)), displayed_(new QListWidget(this))
{
    setWindowTitle(QStringLiteral("Column Selector"));
    available_->setSortingEnabled(true);
    // Both lists allow multi-selection because MoveSelected, OnMoveUp and OnMoveDown act on every
    // selected row.
    available_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    displayed_->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("All Available Columns"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Displayed Columns"), this), 0, 2);
    grid->addWidget(available_, 1, 0);
    grid->addWidget(displayed_, 1, 2);
    auto* middle = new QVBoxLayout;
    // Each button calls a member handler through a pointer to member. Auto-default is off so that
    // Enter presses only the button marked default (OK), not whichever button last had focus.
    auto button = [this](QBoxLayout* box, const char* text, void (CColsDlg::*handler)()) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        box->addWidget(b);
        return b;
    };
    middle->addStretch();
    button(middle, ">>", &CColsDlg::OnAdd);
    button(middle, "<<", &CColsDlg::OnRemove);
    middle->addStretch();
    grid->addLayout(middle, 1, 1);
    auto* right = new QVBoxLayout;
    button(right, "OK", &CColsDlg::OnOK)->setDefault(true);
    // Cancel goes straight to QDialog::reject, which closes the dialog without touching
    // shownColumns_.
    button(right, "Cancel", &CColsDlg::reject);
    right->addStretch();
    button(right, "Move Up", &CColsDlg::OnMoveUp);
    button(right, "Move Dn", &CColsDlg::OnMoveDown);
    button(right, "Default", &CColsDlg::OnDefault);
    grid->addLayout(right, 1, 3);
    connect(available_, &QListWidget::itemDoubleClicked, this, [this] { OnAdd(); });
    connect(displayed_, &QListWidget::itemDoubleClicked, this, [this] { OnRemove(); });
}

int CColsDlg::DoModal()
{
    // The lists are filled before the modal loop starts, so the dialog always opens on the
    // caller's current ids.
    OnInitDialog();
    return ExecModalToOwner(*this);
}

bool CColsDlg::OnInitDialog()
{
    Fill(shownColumns_.data(), int(shownColumns_.size()));
    return true;
}

void CColsDlg::Fill(const int32_t* shown, int count)
{
    available_->clear();
    displayed_->clear();
    // g_ColumnTable ends at the first entry with a negative columnId. Each column whose id is not
    // in `shown` goes to the available list, which sorts itself.
    for (int i = 0; g_ColumnTable[i].columnId >= 0; ++i)
        if (std::find(shown, shown + count, g_ColumnTable[i].columnId) == shown + count)
            available_->addItem(QString::fromUtf8(g_ColumnTable[i].title));
    // Ids the table does not know are skipped, so the displayed list can hold fewer than `count`
    // titles.
    for (int i = 0; i < count; ++i)
        if (int k = FindColumnStruct(shown[i]); k >= 0)
            displayed_->addItem(QString::fromUtf8(g_ColumnTable[k].title));
}

void CColsDlg::MoveSelected(QListWidget* from, QListWidget* to)
{
    // The walk runs from the bottom up so that takeItem never shifts a row not yet visited. Items
    // therefore arrive at the end of `to` in reverse order: selected rows 1 and 3 append row 3
    // first, then row 1.
    for (int row = from->count() - 1; row >= 0; --row) {
        if (!from->item(row)->isSelected())
            continue;
        QListWidgetItem* item = from->takeItem(row);
        // A moved item is deselected so that it is not moved again by the next click.
        item->setSelected(false);
        to->addItem(item);
    }
}

void CColsDlg::OnAdd() { MoveSelected(available_, displayed_); }

void CColsDlg::OnRemove() { MoveSelected(displayed_, available_); }

void CColsDlg::OnMoveUp()
{
    // The walk starts at row 1, so the top row is never moved up. Each moved item is selected
    // again to keep it selected for repeated clicks.
    for (int row = 1; row < displayed_->count(); ++row) {
        if (!displayed_->item(row)->isSelected())
            continue;
        QListWidgetItem* item = displayed_->takeItem(row);
        displayed_->insertItem(row - 1, item);
        item->setSelected(true);
    }
}

void CColsDlg::OnMoveDown()
{
    // The walk starts at the second-to-last row and goes upward, so the bottom row is never moved
    // down.
    for (int row = displayed_->count() - 2; row >= 0; --row) {
        if (!displayed_->item(row)->isSelected())
            continue;
        QListWidgetItem* item = displayed_->takeItem(row);
        displayed_->insertItem(row + 1, item);
        item->setSelected(true);
    }
}

void CColsDlg::OnDefault()
{
    int count = 0;
    // kDefaultColumns ends at its first negative entry, which is not counted. The lists are
    // refilled with the defaults, but shownColumns_ changes only on OK.
    while (kDefaultColumns[count] >= 0)
        ++count;
    Fill(kDefaultColumns, count);
}

void CColsDlg::OnOK()
{
    // An empty selection keeps the dialog open and leaves the ids unchanged.
    if (displayed_->count() == 0) {
        ShowMessage("Quarvex", "Please select at least one column for display!", MsgButtons::Ok, MsgIcon::None, this);
        return;
    }
    std::vector<int32_t> shown;
    // Titles are matched to the table case-insensitively and the first match wins; a title with no
    // match adds no id. At most kMaxShownColumns ids are kept.
    for (int row = 0; row < displayed_->count() && int(shown.size()) < kMaxShownColumns; ++row) {
        const QString title = displayed_->item(row)->text();
        for (int i = 0; g_ColumnTable[i].columnId >= 0; ++i)
            if (title.compare(QString::fromUtf8(g_ColumnTable[i].title), Qt::CaseInsensitive) == 0) {
                shown.push_back(g_ColumnTable[i].columnId);
                break;
            }
    }
    shownColumns_ = std::move(shown);
    accept();
}

/*
 * Builds the download progress window and keeps its percentage field in step with the bar.
 * SetProgress sets the bar's range and position, formats the percentage into percentText and
 * pushes it to the read-only field through UpdateData(false); UpdateData(true) reads the field
 * back. The Cancel button and reject, which Escape and closing the window reach, both end in
 * OnClickedCancel.
 */
#include "analysis/progress_dlg.h"

#include "engine/image/c_number.h"
#include "platform/feedback/feedback.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

CProgress::CProgress(QWidget* parent)
    : QDialog(parent), bar_(new QProgressBar), percentEdit_(new QLineEdit), cancelButton_(new QPushButton)
{
    setWindowTitle(QStringLiteral("Quarvex Update Download"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Update Progress:")), 0, 0);
    percentEdit_->setReadOnly(true);
    // The field is twice as wide as "100%" in its own font, room for the widest percentage.
    percentEdit_->setFixedWidth(percentEdit_->fontMetrics().horizontalAdvance(QStringLiteral("100%")) * 2);
    percentEdit_->setAlignment(Qt::AlignRight);
    layout->addWidget(percentEdit_, 0, 1);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(300);
    layout->addWidget(bar_, 1, 0, 1, 2);
    cancelButton_->setText(QStringLiteral("Cancel"));
    cancelButton_->setAutoDefault(false);
    layout->addWidget(cancelButton_, 2, 1, Qt::AlignRight);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { OnClickedCancel(); });
}

void CProgress::UpdateData(bool saveAndValidate)
{
    if (saveAndValidate)
        percentText = percentEdit_->text();
    else
        percentEdit_->setText(percentText);
}

void CProgress::OnClickedCancel()
{
    // Once the stop was chosen, further clicks or closes ask nothing.
    if (cancel)
        return;
    if (ShowMessage("Quarvex Update", "Would you like to stop the update before it completes?",
                    MsgButtons::YesNoCancel, MsgIcon::Warning, this) == MsgAnswer::Yes) {
        cancel = 1;
        hide();
    }
}

void CProgress::SetProgress(int64_t bytes, int64_t total)
{
    // Sizes are at most 1 GiB, so both fit the bar's int.
    bar_->setRange(0, int(total));
    bar_->setValue(int(bytes));
    // A total of zero or less shows 0 instead of dividing by zero; 512 of 2048 bytes gives 25.
    percentText = QString::fromStdString(CFormat("%0.lf%%", total > 0 ? double(bytes) * 100.0 / double(total) : 0.0));
    UpdateData(false);
}

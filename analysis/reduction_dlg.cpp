/*
 * Builds the dialog's path row and OK/Cancel buttons and keeps darkFramePath and the line edit in
 * step through UpdateData. DoModal copies the member into the field before running, and both the
 * browse button and OK copy the field back first, so a path typed by hand is not lost.
 */
#include "analysis/reduction_dlg.h"

#include "platform/desktop/window_loop.h"
#include "platform/feedback/feedback.h"
#include "views/file_prompts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CReductionDlg::CReductionDlg(QWidget* parent) : QDialog(parent), pathEdit_(new QLineEdit)
{
    setWindowTitle(QStringLiteral("Image Reduction"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* browse = new QPushButton(QStringLiteral("Dark Frame..."));
    browse->setAutoDefault(false);
    row->addWidget(browse);
    row->addWidget(pathEdit_, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    pathEdit_->setMinimumWidth(420);
    connect(browse, &QPushButton::clicked, this, [this] { OnDarkFrame(); });
    // OK goes through OnOK so the typed path is stored before the dialog closes; Cancel rejects
    // and leaves darkFramePath as it was.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int CReductionDlg::DoModal()
{
    UpdateData(false);
    return ExecModalToOwner(*this);
}

void CReductionDlg::UpdateData(bool saveAndValidate)
{
    if (saveAndValidate)
        darkFramePath = pathEdit_->text().toStdString();
    else
        pathEdit_->setText(QString::fromStdString(darkFramePath));
}

void CReductionDlg::OnDarkFrame()
{
    // The typed text is taken first so that, if the file dialog is cancelled, the member still
    // holds what the field showed.
    UpdateData(true);
    FileDialogRequest request;
    request.title = "Select Images";
    request.filter = kImageOpenFilter;  // first filter selected, no start folder
    const std::vector<std::string> chosen = GetFeedback().FileDialog(this, request);
    if (chosen.empty())
        return;
    // If several files come back, only the first is used.
    darkFramePath = chosen.front();
    UpdateData(false);
}

void CReductionDlg::OnOK()
{
    UpdateData(true);
    QDialog::accept();
}

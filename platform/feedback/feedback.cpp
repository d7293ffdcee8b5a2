/*
 * Provides the program-wide Feedback in two forms. A Qt implementation shows real message boxes
 * and file dialogs modal to their owner window. A recording implementation logs each call and
 * replays scripted answers. Free helpers map the MsgButtons and MsgIcon enums to Qt buttons and
 * icons and back, and convert paths between std::string and QString. GetFeedback prefers an
 * installed Feedback over the built-in QtFeedback.
 */
#include "platform/feedback/feedback.h"

#include "platform/desktop/window_loop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>
#include <QUrl>

namespace {

// The Feedback set by SetFeedback, not owned; it must outlive its installation.
Feedback* g_installed = nullptr;

// Paths go through QFile's file-name encoding in both directions, so a name read from a dialog
// converts back to the bytes the file system uses.
QString Path(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string Path(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QMessageBox::StandardButtons ButtonsOf(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok: return QMessageBox::Ok;
    case MsgButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MsgButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    }
    // Reached only for a value outside the enum; it falls back to a single Ok button.
    return QMessageBox::Ok;
}

QMessageBox::StandardButton FirstButtonOf(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok:
    case MsgButtons::OkCancel: return QMessageBox::Ok;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel: return QMessageBox::Yes;
    case MsgButtons::RetryCancel: return QMessageBox::Retry;
    }
    return QMessageBox::Ok;
}

MsgAnswer FirstAnswerOf(MsgButtons buttons)
{
    // Example: YesNoCancel starts with Yes, so it answers MsgAnswer::Yes; OkCancel answers Ok and
    // RetryCancel answers Retry.
    switch (FirstButtonOf(buttons)) {
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::Retry: return MsgAnswer::Retry;
    default: return MsgAnswer::Ok;
    }
}

QMessageBox::Icon IconOf(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: return QMessageBox::NoIcon;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// The answer of a box closed without a button (Esc, the close box): Cancel where there is one,
// else the button that stands for "no".
MsgAnswer ClosedAnswerOf(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok: return MsgAnswer::Ok;
    case MsgButtons::YesNo: return MsgAnswer::No;
    default: return MsgAnswer::Cancel;
    }
}

}  // namespace

Feedback& GetFeedback()
{
    // Built on the first call, whether or not another Feedback is installed, and kept until the
    // program ends.
    static QtFeedback qtFeedback;
    return g_installed ? *g_installed : qtFeedback;
}

void SetFeedback(Feedback* feedback)
{
    g_installed = feedback;
}

MsgAnswer QtFeedback::MessageBox(QWidget* parent, const std::string& caption, const std::string& text,
                                 MsgButtons buttons, MsgIcon icon)
{
    // Texts are shown as they are: a "<" in a file name must not turn the message into markup.
    QString body = QString::fromStdString(text);
    // Windows line ends become single newlines, so each line break stays one line break in the
    // plain text.
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(IconOf(icon), QString::fromStdString(caption), body, ButtonsOf(buttons), parent);
    box.setTextFormat(Qt::PlainText);
    // The first button is the default, the one Enter presses.
    box.setDefaultButton(FirstButtonOf(buttons));
    ExecModalToOwner(box);
    // A box closed without clicking a button has no clicked button, so standardButton gives
    // NoButton and the default branch picks the closed answer.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return MsgAnswer::Ok;
    case QMessageBox::Cancel: return MsgAnswer::Cancel;
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Retry: return MsgAnswer::Retry;
    default: return ClosedAnswerOf(buttons);
    }
}

void QtFeedback::Beep()
{
    QApplication::beep();
}

std::vector<std::string> QtFeedback::FileDialog(QWidget* parent, const FileDialogRequest& request)
{
    QFileDialog dialog(parent, QString::fromStdString(request.title), Path(request.folder),
                       QString::fromStdString(request.filter));
    // Saving accepts a name that does not exist yet. Opening accepts only existing files, and
    // several of them when request.multiple is set.
    if (request.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.defaultSuffix.empty())
            dialog.setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!request.fileName.empty())
        dialog.selectFile(Path(request.fileName));
    std::vector<std::string> chosen;
    // Cancelling or closing returns the empty list, which callers read as cancelled.
    if (ExecModalToOwner(dialog) != QDialog::Accepted)
        return chosen;
    for (const QString& file : dialog.selectedFiles())
        chosen.push_back(Path(file));
    return chosen;
}

std::string QtFeedback::FolderDialog(QWidget* parent, const std::string& title, const std::string& folder)
{
    QFileDialog dialog(parent, QString::fromStdString(title), Path(folder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // An empty string stands for cancelled, and also for an accepted dialog that reports no
    // selection.
    if (ExecModalToOwner(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::string();
    return Path(dialog.selectedFiles().constFirst());
}

void QtFeedback::SetWaitCursor(bool on)
{
    // Only the cursors set here are taken away again, so an unpaired "off" leaves others' cursors.
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // waitDepth_ counts the override cursors pushed here. Qt keeps override cursors as a
        // stack, so each restore must pair with one push.
        ++waitDepth_;
    } else if (waitDepth_ > 0) {
        QApplication::restoreOverrideCursor();
        --waitDepth_;
    }
}

bool QtFeedback::OpenWithDesktop(const std::string& pathOrUrl)
{
    if (pathOrUrl.empty())
        return false;
    // An address names its scheme ("https://...", "mailto:..."); anything else is a local file.
    const QString text = QString::fromStdString(pathOrUrl);
    QUrl url(text, QUrl::StrictMode);
    const bool isAddress = url.isValid() && url.scheme().size() > 1 && !text.startsWith(u'/');
    if (!isAddress)
        url = QUrl::fromLocalFile(QFileInfo(Path(pathOrUrl)).absoluteFilePath());
    return QDesktopServices::openUrl(url);
}

MsgAnswer RecordingFeedback::MessageBox(QWidget*, const std::string& caption, const std::string& text,
                                        MsgButtons buttons, MsgIcon icon)
{
    messages.push_back(Message{caption, text, buttons, icon});
    // Scripted answers are used in order, one per box; once they run out, each box gets its first
    // button's answer.
    if (answers.empty())
        return FirstAnswerOf(buttons);
    const MsgAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

std::vector<std::string> RecordingFeedback::FileDialog(QWidget*, const FileDialogRequest& request)
{
    fileDialogs.push_back(request);
    if (fileAnswers.empty())
        return {};
    // The scripted list is moved out, since each answer is used only once.
    std::vector<std::string> answer = std::move(fileAnswers.front());
    fileAnswers.pop_front();
    return answer;
}

std::string RecordingFeedback::FolderDialog(QWidget*, const std::string& title, const std::string&)
{
    // Only the title is recorded; the start folder is ignored.
    folderDialogs.push_back(title);
    if (folderAnswers.empty())
        return {};
    std::string answer = std::move(folderAnswers.front());
    folderAnswers.pop_front();
    return answer;
}

bool RecordingFeedback::OpenWithDesktop(const std::string& pathOrUrl)
{
    opened.push_back(pathOrUrl);
    // openSucceeds decides the result of every call, and the path is recorded either way.
    return openSucceeds;
}

/*
 * Tests the feedback layer through which the program shows message boxes and file and folder
 * dialogs, opens documents and shows a wait cursor. RecordingFeedback logs each call and answers
 * from scripted queues. SetFeedback installs it behind ShowMessage and GetFeedback, and nullptr
 * puts back the QtFeedback default. The QtFeedback tests open real dialogs, so a ModalAnswerer is
 * created before each call. Its timer inspects and answers the dialog from inside the dialog's own
 * event loop; the call then returns and the test checks what was shown and what came back.
 */
#include "platform/feedback/feedback.h"
#include "tests/support_qt/window_system_input.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `act` on the next modal dialog as soon as it is up. A dialog still open after a few seconds
// is rejected, so that a test can fail but never hangs.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> act) : act_(std::move(act))
    {
        // Fires every 10 ms. Ticks with no modal widget do nothing, so the answerer waits until
        // the dialog under test is up.
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (!acted_) {
                acted_ = true;
                // Acts once; later ticks only count toward the timeout while a modal widget is
                // still up.
                act_(modal);
            } else if (++ticksAfter_ > 300) {
                timedOut_ = true;
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
            }
        });
        poll_.start(10);
    }
    bool acted() const { return acted_; }
    bool timedOut() const { return timedOut_; }

private:
    std::function<void(QWidget*)> act_;
    QTimer poll_;
    bool acted_ = false;
    bool timedOut_ = false;
    int ticksAfter_ = 0;
};

TEST(RecordingFeedback, RecordsEveryCallAndAnswersFromItsScripts)
{
    RecordingFeedback rec;
    // Scripted answers are taken from the front, one per box.
    rec.answers = {MsgAnswer::No, MsgAnswer::Cancel};
    EXPECT_EQ(rec.MessageBox(nullptr, "Quarvex", "Measure again?", MsgButtons::YesNoCancel, MsgIcon::Question),
              MsgAnswer::No);
    EXPECT_EQ(rec.MessageBox(nullptr, "Quarvex", "Second", MsgButtons::OkCancel, MsgIcon::None), MsgAnswer::Cancel);
    // Unscripted boxes take their first button.
    const std::pair<MsgButtons, MsgAnswer> firstButtons[] = {
        {MsgButtons::Ok, MsgAnswer::Ok},   {MsgButtons::OkCancel, MsgAnswer::Ok},
        {MsgButtons::YesNo, MsgAnswer::Yes}, {MsgButtons::YesNoCancel, MsgAnswer::Yes},
        {MsgButtons::RetryCancel, MsgAnswer::Retry},
    };
    for (const auto& [buttons, answer] : firstButtons)
        EXPECT_EQ(rec.MessageBox(nullptr, "c", "t", buttons, MsgIcon::Error), answer);
    // Two scripted and five unscripted boxes, each recorded with its caption, text, buttons and
    // icon.
    ASSERT_EQ(rec.messages.size(), 7u);
    EXPECT_EQ(rec.messages[0].caption, "Quarvex");
    EXPECT_EQ(rec.messages[0].text, "Measure again?");
    EXPECT_EQ(rec.messages[0].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(rec.messages[0].icon, MsgIcon::Question);

    FileDialogRequest open{"Select Images", "/sky", "", "FITS files (*.fit)", false, true, ""};
    // One scripted selection; the second call finds the script empty and returns no files.
    rec.fileAnswers = {{"/sky/a.fit", "/sky/b.fit"}};
    EXPECT_EQ(rec.FileDialog(nullptr, open), (std::vector<std::string>{"/sky/a.fit", "/sky/b.fit"}));
    EXPECT_TRUE(rec.FileDialog(nullptr, open).empty()) << "no script left: cancelled";
    ASSERT_EQ(rec.fileDialogs.size(), 2u);
    EXPECT_EQ(rec.fileDialogs[0].title, "Select Images");
    EXPECT_TRUE(rec.fileDialogs[0].multiple);

    rec.folderAnswers = {"/sky/new"};
    EXPECT_EQ(rec.FolderDialog(nullptr, "AutoOpen Folder", "/sky"), "/sky/new");
    // An empty folder script gives an empty string, and each title is still recorded.
    EXPECT_EQ(rec.FolderDialog(nullptr, "Again", "/sky"), "");
    EXPECT_EQ(rec.folderDialogs, (std::vector<std::string>{"AutoOpen Folder", "Again"}));

    EXPECT_TRUE(rec.OpenWithDesktop("/sky/help.html"));
    // Both calls are recorded whether or not they succeed.
    rec.openSucceeds = false;
    EXPECT_FALSE(rec.OpenWithDesktop("https://example.org/"));
    EXPECT_EQ(rec.opened, (std::vector<std::string>{"/sky/help.html", "https://example.org/"}));

    rec.Beep();
    rec.Beep();
    rec.SetWaitCursor(true);
    EXPECT_EQ(rec.beeps, 2);
    // Each Beep counts, and SetWaitCursor(true) raises the depth by one.
    EXPECT_EQ(rec.waitCursorDepth, 1);
}

TEST(Feedback, AnInstalledFeedbackTakesEveryMessageUntilRemoved)
{
    RecordingFeedback rec;
    rec.answers = {MsgAnswer::No};
    // While rec is installed, ShowMessage goes to it and takes its scripted No.
    SetFeedback(&rec);
    EXPECT_EQ(&GetFeedback(), &rec);
    EXPECT_EQ(ShowMessage("Quarvex Error", "Cannot load image:/x.fit", MsgButtons::YesNo, MsgIcon::Error),
              MsgAnswer::No);
    SetFeedback(nullptr);
    // Clearing the installation puts back a QtFeedback.
    EXPECT_NE(dynamic_cast<QtFeedback*>(&GetFeedback()), nullptr);
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].caption, "Quarvex Error");
}

// One message-box run: the buttons requested, the Qt buttons expected on the box, how the test
// closes it and the answer expected.
struct BoxCase {
    MsgButtons buttons;
    QMessageBox::StandardButtons shown;
    QMessageBox::StandardButton press;  // NoButton: close the box without a button
    MsgAnswer answer;
};

TEST(QtFeedback, MessageBoxShowsTheButtonsAndIconAndReturnsThePressedOne)
{
    // Closing a box without a button yields Ok for Ok, Cancel for OkCancel and No for YesNo.
    const BoxCase cases[] = {
        {MsgButtons::Ok, QMessageBox::Ok, QMessageBox::Ok, MsgAnswer::Ok},
        {MsgButtons::Ok, QMessageBox::Ok, QMessageBox::NoButton, MsgAnswer::Ok},
        {MsgButtons::OkCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, MsgAnswer::Cancel},
        {MsgButtons::OkCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton, MsgAnswer::Cancel},
        {MsgButtons::YesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, MsgAnswer::Yes},
        {MsgButtons::YesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, MsgAnswer::No},
        {MsgButtons::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No,
         MsgAnswer::No},
        {MsgButtons::RetryCancel, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, MsgAnswer::Retry},
    };
    for (const BoxCase& c : cases) {
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons shown;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        // Records what the box showed, then presses the case's button or closes the box.
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            shown = box->standardButtons();
            format = box->textFormat();
            defaultButton = box->standardButton(box->defaultButton());
            if (c.press == QMessageBox::NoButton)
                box->close();
            else
                box->button(c.press)->click();
        });
        QtFeedback feedback;
        // The text holds markup and a CR LF pair; the checks expect it shown as plain text with
        // the CR removed.
        const MsgAnswer answer = feedback.MessageBox(nullptr, "Quarvex", "Critical error <b>in</b>:\r\nstep",
                                                     c.buttons, MsgIcon::Warning);
        ASSERT_TRUE(answerer.acted());
        ASSERT_FALSE(answerer.timedOut());
        EXPECT_EQ(answer, c.answer) << int(c.buttons) << " " << int(c.press);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(caption, "Quarvex");
        EXPECT_EQ(text, "Critical error <b>in</b>:\nstep");
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(icon, QMessageBox::Warning);
        // The default is one of the shown buttons and is never a declining one.
        EXPECT_TRUE(shown.testFlag(defaultButton)) << "the first button is the default";
        EXPECT_NE(defaultButton, QMessageBox::Cancel);
        EXPECT_NE(defaultButton, QMessageBox::No);
    }
}

TEST(QtFeedback, FileDialogsOpenSaveAndCancel)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.fit"), b = dir.filePath("b.fit");
    for (const QString& path : {a, b}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QtFeedback feedback;

    {  // open several files
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QFileDialog::AcceptMode accept = QFileDialog::AcceptSave;
        QString title, folder;
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            mode = dialog->fileMode();
            accept = dialog->acceptMode();
            title = dialog->windowTitle();
            folder = dialog->directory().absolutePath();
            // Two quoted names select both files at once.
            dialog->selectFile("\"a.fit\" \"b.fit\"");
            static_cast<QDialog*>(dialog)->accept();
        });
        FileDialogRequest open{"Select Images", dir.path().toStdString(), "", "FITS (*.fit);;All files (*)",
                               false, true, ""};
        const std::vector<std::string> chosen = feedback.FileDialog(nullptr, open);
        ASSERT_TRUE(answerer.acted());
        EXPECT_EQ(mode, QFileDialog::ExistingFiles);
        EXPECT_EQ(accept, QFileDialog::AcceptOpen);
        EXPECT_EQ(title, "Select Images");
        EXPECT_EQ(folder, QDir(dir.path()).absolutePath());
        // The names come back as full paths in the dialog's folder.
        EXPECT_EQ(chosen, (std::vector<std::string>{a.toStdString(), b.toStdString()}));
    }
    {  // save with a proposed name and a default extension
        QString proposed, suffix;
        QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            accept = dialog->acceptMode();
            suffix = dialog->defaultSuffix();
            // The proposed entry is the dialog folder plus the name and suffix, so image becomes
            // image.cff.
            proposed = dialog->selectedFiles().value(0);
            static_cast<QDialog*>(dialog)->accept();
        });
        FileDialogRequest save{"Save Flattener", dir.path().toStdString(), "image", "Flatteners (*.cff)",
                               true, false, "cff"};
        const std::vector<std::string> chosen = feedback.FileDialog(nullptr, save);
        ASSERT_TRUE(answerer.acted());
        EXPECT_EQ(accept, QFileDialog::AcceptSave);
        EXPECT_EQ(suffix, "cff");
        EXPECT_EQ(proposed.toStdString(), dir.filePath("image.cff").toStdString());
        EXPECT_EQ(chosen, std::vector<std::string>{dir.filePath("image.cff").toStdString()});
    }
    {  // cancelled
        ModalAnswerer answerer([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        FileDialogRequest open{"Select Images", dir.path().toStdString(), "", "", false, false, ""};
        // A rejected dialog yields an empty list.
        EXPECT_TRUE(feedback.FileDialog(nullptr, open).empty());
        EXPECT_TRUE(answerer.acted());
    }
    {  // a folder
        QString title;
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            static_cast<QDialog*>(dialog)->accept();
        });
        // Accepting without choosing returns the starting folder as an absolute path.
        EXPECT_EQ(feedback.FolderDialog(nullptr, "AutoOpen Folder", dir.path().toStdString()),
                  QDir(dir.path()).absolutePath().toStdString());
        EXPECT_EQ(title, "AutoOpen Folder");
    }
}

TEST(QtFeedback, WaitCursorNestsAndLeavesOtherCursorsAlone)
{
    QtFeedback feedback;
    // A cross cursor set outside the feedback must survive its wait cursors.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    feedback.SetWaitCursor(true);
    feedback.SetWaitCursor(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    feedback.SetWaitCursor(false);
    // Two true calls need two false calls before the wait cursor goes.
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    feedback.SetWaitCursor(false);
    feedback.SetWaitCursor(false);  // one too many: the cross stays
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    // Only the feedback's own overrides are removed, so the cross is back on top.
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A window of the program that counts the mouse presses reaching it; a window blocked by a modal
// one gets none.
class ClickCounter : public QWidget {
public:
    // Counts the presses delivered to this window.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(QtFeedback, EveryBoxBlocksItsOwnerAndLeavesTheOtherWindowsInUse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ClickCounter owner, viewer;
    owner.setWindowTitle(QStringLiteral("Quarvex 9.8.7"));
    viewer.setWindowTitle(QStringLiteral("Quarvex Viewer - a.fit"));
    // The windows sit side by side without overlap, so a click on one cannot land on the other.
    owner.setGeometry(0, 0, 300, 200);
    viewer.setGeometry(400, 0, 300, 200);
    owner.show();
    viewer.show();
    QtFeedback feedback;
    const std::string folder = dir.path().toStdString();
    struct Case {
        const char* box;
        std::function<void()> open;
    };
    // Every kind of box, each opened with owner as its parent window.
    const Case cases[] = {
        {"message box", [&] { feedback.MessageBox(&owner, "Quarvex", "Fit failed", MsgButtons::Ok, MsgIcon::Error); }},
        {"question", [&] { feedback.MessageBox(&owner, "Quarvex", "Go on?", MsgButtons::YesNoCancel, MsgIcon::Question); }},
        {"open dialog",
         [&] { feedback.FileDialog(&owner, FileDialogRequest{"Select Images", folder, "", "", false, true, ""}); }},
        {"save dialog",
         [&] { feedback.FileDialog(&owner, FileDialogRequest{"Save Flattener", folder, "a", "", true, false, "cff"}); }},
        {"folder dialog", [&] { feedback.FolderDialog(&owner, "AutoOpen Folder", folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        int inViewer = -1, inOwner = -1;
        ModalAnswerer answerer([&](QWidget* modal) {
            // Clicks go to both windows while the box is open, then Esc closes it so that the call
            // returns.
            const int viewerBefore = viewer.presses, ownerBefore = owner.presses;
            testsupport::ClickOn(&viewer);
            testsupport::ClickOn(&owner);
            inViewer = viewer.presses - viewerBefore;
            inOwner = owner.presses - ownerBefore;
            testsupport::PressKey(modal, Qt::Key_Escape);
        });
        c.open();
        ASSERT_TRUE(answerer.acted());
        EXPECT_FALSE(answerer.timedOut());
        EXPECT_EQ(inViewer, 1) << "the click did not land in the other window";
        EXPECT_EQ(inOwner, 0) << "the owner took input while its box was open";
    }
}

}  // namespace

// How the programs talk to the user: message boxes, beeps, file and folder dialogs, the wait cursor,
// and opening a file with the desktop. Windows call the installed Feedback; tests install a
// RecordingFeedback and script its answers, so that nothing a test runs blocks on a real dialog.
#pragma once

#include <deque>
#include <string>
#include <vector>

class QWidget;

// Buttons and icons of a message box; the answer is the button pressed.
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgIcon { None, Information, Question, Warning, Error };
enum class MsgAnswer { Ok, Cancel, Yes, No, Retry };

struct FileDialogRequest {
    std::string title;
    std::string folder;       // start folder
    std::string fileName;     // proposed name
    std::string filter;       // Qt filter text, "FITS files (*.fit *.fits);;All files (*)"
    bool save = false;
    bool multiple = false;    // open: several files
    std::string defaultSuffix;  // save: added to a name typed without an extension ("fit")
};

class Feedback {
public:
    virtual ~Feedback() = default;

    virtual MsgAnswer MessageBox(QWidget* parent, const std::string& caption, const std::string& text,
                                 MsgButtons buttons, MsgIcon icon) = 0;
    virtual void Beep() = 0;
    // Chosen paths; empty when the user cancels.
    virtual std::vector<std::string> FileDialog(QWidget* parent, const FileDialogRequest& request) = 0;
    virtual std::string FolderDialog(QWidget* parent, const std::string& title, const std::string& folder) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    // Opens a file or address with the desktop's program for it; false when that fails.
    virtual bool OpenWithDesktop(const std::string& pathOrUrl) = 0;
};

// The program-wide Feedback (a QtFeedback unless a test installed another). Never null.
Feedback& GetFeedback();
// Installs `feedback` (not owned); null restores the default.
void SetFeedback(Feedback* feedback);

// Shows `text` in a message box captioned `caption`: the common form of the call.
inline MsgAnswer ShowMessage(const std::string& caption, const std::string& text,
                             MsgButtons buttons = MsgButtons::Ok, MsgIcon icon = MsgIcon::None,
                             QWidget* parent = nullptr)
{
    return GetFeedback().MessageBox(parent, caption, text, buttons, icon);
}

// The wait cursor for as long as the object lives, however the scope is left.
class WaitCursor {
public:
    WaitCursor() { GetFeedback().SetWaitCursor(true); }
    ~WaitCursor() { GetFeedback().SetWaitCursor(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Real dialogs through Qt.
class QtFeedback : public Feedback {
public:
    MsgAnswer MessageBox(QWidget* parent, const std::string& caption, const std::string& text, MsgButtons buttons,
                         MsgIcon icon) override;
    void Beep() override;
    std::vector<std::string> FileDialog(QWidget* parent, const FileDialogRequest& request) override;
    std::string FolderDialog(QWidget* parent, const std::string& title, const std::string& folder) override;
    void SetWaitCursor(bool on) override;
    bool OpenWithDesktop(const std::string& pathOrUrl) override;

private:
    int waitDepth_ = 0;  // wait cursors set here and not yet taken away
};

// Records every call and answers from scripts; a message box with no scripted answer gets the
// first button's answer (Ok or Yes or Retry), a dialog with none gets "cancelled".
class RecordingFeedback : public Feedback {
public:
    struct Message {
        std::string caption, text;
        MsgButtons buttons;
        MsgIcon icon;
    };
    std::vector<Message> messages;
    std::vector<FileDialogRequest> fileDialogs;
    std::vector<std::string> folderDialogs;  // titles
    std::vector<std::string> opened;
    int beeps = 0;
    int waitCursorDepth = 0;

    std::deque<MsgAnswer> answers;
    std::deque<std::vector<std::string>> fileAnswers;
    std::deque<std::string> folderAnswers;
    bool openSucceeds = true;

    MsgAnswer MessageBox(QWidget* parent, const std::string& caption, const std::string& text, MsgButtons buttons,
                         MsgIcon icon) override;
    void Beep() override { ++beeps; }
    std::vector<std::string> FileDialog(QWidget* parent, const FileDialogRequest& request) override;
    std::string FolderDialog(QWidget* parent, const std::string& title, const std::string& folder) override;
    void SetWaitCursor(bool on) override { waitCursorDepth += on ? 1 : -1; }
    bool OpenWithDesktop(const std::string& pathOrUrl) override;
};

// The self-closing message window of Quarvex's main window: informational results and fit
// failures. It is created once, hidden, and reused for every message; a new message replaces the
// one shown and restarts the timer. A ticked "&Ignore" box silences every later message until the
// program ends.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <string>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class CTimedMessage : public QDialog {
public:
    CTimedMessage();

    // Members in the system's order.
    QString caption;          // window caption of the current message
    int32_t timeOut = 2000;   // milliseconds before the window hides itself
    QString text;             // the message, shown in the text control
    QIcon icon;               // window icon, set before Create
    int32_t ignore = 0;       // while set, no message is shown

    // Prepares the window (hidden, centred on the screen) with the program's icon.
    void Create(const QIcon& programIcon);
    bool OnInitDialog();

    // Shows one message captioned `caption` for `ms` milliseconds, sized to its text.
    void Show(const std::string& caption, const std::string& text, int ms = 5000);

    // Timer 100 ran out: the box's state is kept, the window hides.
    void OnTimer();
    // OK or closing the window: the box's state is kept, the window hides.
    void OnOK();
    // Esc: the window hides; the box's state is not taken.
    void OnCancel();

    std::string Text() const { return text.toStdString(); }
    QPlainTextEdit* TextControl() const { return textControl_; }
    QPushButton* OkButton() const { return okButton_; }
    QCheckBox* IgnoreBox() const { return ignoreBox_; }
    bool TimerActive() const;
    int TimerInterval() const;

protected:
    void closeEvent(QCloseEvent* event) override;

public slots:
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

private:
    void StopTimer();

    QPlainTextEdit* textControl_;
    QPushButton* okButton_;
    QCheckBox* ignoreBox_;
    QTimer* timer_;  // timer 100
};

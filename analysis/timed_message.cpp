#include "analysis/timed_message.h"

#include "platform/feedback/feedback.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

CTimedMessage::CTimedMessage()
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      textControl_(new QPlainTextEdit(this)),
      okButton_(new QPushButton(QStringLiteral("OK"), this)),
      ignoreBox_(new QCheckBox(QStringLiteral("&Ignore"), this)),
      timer_(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Quarvex"));
    setFont(QFont(QStringLiteral("Sans Serif"), 10));
    // A read-only text without frame decorations: it is sized to the message, lines kept as given.
    textControl_->setReadOnly(true);
    textControl_->setLineWrapMode(QPlainTextEdit::NoWrap);
    textControl_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textControl_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textControl_->document()->setDocumentMargin(0);
    textControl_->setFocusPolicy(Qt::NoFocus);
    textControl_->setGeometry(10, 10, 280, 24);
    okButton_->setDefault(true);
    okButton_->adjustSize();
    ignoreBox_->adjustSize();
    resize(300, 34 + 20 + okButton_->height() + 10);
    connect(okButton_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CTimedMessage::Create(const QIcon& programIcon)
{
    icon = programIcon;
    OnInitDialog();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    hide();
}

bool CTimedMessage::OnInitDialog()
{
    setWindowIcon(icon);
    okButton_->setFocus();
    return false;  // the focus has been set
}

void CTimedMessage::StopTimer() { timer_->stop(); }

bool CTimedMessage::TimerActive() const { return timer_->isActive(); }

int CTimedMessage::TimerInterval() const { return timer_->interval(); }

void CTimedMessage::Show(const std::string& captionText, const std::string& messageText, int ms)
{
    if (ignore)
        return;
    if (isVisible()) {
        StopTimer();
        hide();
    }
    timeOut = ms;
    caption = QString::fromStdString(captionText);
    text = QString::fromStdString(messageText);
    setWindowTitle(caption);
    // Line breaks may come as "\r\n": the control shows each line once.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    textControl_->setPlainText(shown);

    // The text as an edit control draws it: no prefix characters, no word wrap; the widest line and
    // the height of all lines, plus the control's frame.
    const QFontMetrics fm(textControl_->font());
    const QRect textRect = fm.boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, shown);
    const int frame = 2 * textControl_->frameWidth();
    const QSize wanted(textRect.width() + frame + 2, std::max(textRect.height(), fm.height()) + frame + 2);
    const QSize delta = wanted - textControl_->size();
    textControl_->resize(wanted);
    // A short message still leaves room for the centred OK button and the Ignore box beside it at the
    // platform's font, which is wider than the dialog units the layout was drawn for.
    const int minWidth = okButton_->width() + 2 * (ignoreBox_->width() + 10 + 6);
    resize(std::max(textControl_->x() + wanted.width() + 10, minWidth), height() + delta.height());

    const QRect client = rect();
    okButton_->move((client.width() - okButton_->width()) / 2, client.height() - 10 - okButton_->height());
    const int okBottom = okButton_->y() + okButton_->height();
    ignoreBox_->move(client.width() - 10 - ignoreBox_->width(), okBottom - ignoreBox_->height());

    // A warning that comes while another program is in use (live monitoring) is shown without taking
    // the focus from that program's window or closing its menus.
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    setAttribute(Qt::WA_ShowWithoutActivating, !active);
    // The attribute reaches the native window only when that is made; the window is made once and
    // shown many times, so its window takes the wish at each show (the window system's "user time"
    // of the map then tells the window manager not to focus it).
    if (QWindow* native = windowHandle())
        native->setProperty("_q_showWithoutActivating", !active);
    show();
    if (active) {
        raise();
        activateWindow();
    }
    repaint();
    okButton_->setFocus();
    GetFeedback().Beep();
    timer_->start(timeOut);
}

void CTimedMessage::OnTimer()
{
    // Running out ends the message as OK does.
    OnOK();
}

void CTimedMessage::OnOK()
{
    ignore = ignoreBox_->isChecked() ? 1 : 0;
    StopTimer();
    hide();
}

void CTimedMessage::OnCancel()
{
    StopTimer();
    hide();
}

void CTimedMessage::closeEvent(QCloseEvent* event)
{
    // The window is never destroyed while the main window lives: closing hides it.
    event->ignore();
    OnOK();
}

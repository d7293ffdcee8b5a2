/*
 * Shows the splash window: a frameless, always-on-top dialog covered by one child widget that
 * paints the logo picture, the version and two notice lines. OnInitDialog loads the picture, fixes
 * the window's size to it and centres it on the main window, on the saved window position when
 * there is no main window, or on the primary screen. Create shows it without taking focus, and
 * DoModal makes it modal first. StartHideTimer hides it after a delay through timerEvent and
 * OnTimer.
 */
#include "analysis/logo_window.h"

#include "analysis/app_globals.h"
#include "analysis/app_context.h"
#include "platform/profile/profile.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// The maker's notice under the version.
constexpr const char* kNotice[2] = {"Copyright (c) Lindvarn", "Star measurement for amateur astronomers"};

// The picture button: covers the window and is drawn by its window; it has no command of its own.
class LogoButton : public QWidget {
public:
    // Qt does not clear the background before paintEvent; all drawing comes from
    // CLogo::OnDrawItem.
    explicit LogoButton(CLogo* owner) : QWidget(owner), owner_(owner) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        owner_->OnDrawItem(painter);
    }

private:
    CLogo* owner_;
};

// Saturates to the int range, e.g. INT_MAX + 10 gives INT_MAX, so summed coordinates convert
// without wrapping.
int ClampToInt(long long v) { return int(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

}  // namespace

bool ParseWindowPosition(const std::string& text, int& left, int& top, int& width, int& height)
{
    // Four integers (left, top, width, height); strtoll skips leading whitespace itself, so "100
    // 50 800 600" parses.
    long long v[4];
    const char* p = text.c_str();
    for (long long& value : v) {
        char* end = nullptr;
        errno = 0;
        value = std::strtoll(p, &end, 10);
        // No digits, an overflow or a value outside int fails the whole parse and leaves the
        // outputs untouched.
        if (end == p || errno == ERANGE || value < INT_MIN || value > INT_MAX)
            return false;
        p = end;
    }
    // Only trailing spaces or tabs may follow, so "100 50 800 600 x" fails, as does a width or
    // height of zero or less.
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '\0' || v[2] <= 0 || v[3] <= 0)
        return false;
    left = int(v[0]);
    top = int(v[1]);
    width = int(v[2]);
    height = int(v[3]);
    return true;
}

QPoint LogoCentre(const QRect* mainWindow, bool mainMinimised, const std::string& windowPosition, QSize screen)
{
    if (mainWindow && !mainMinimised)
        return QPoint(ClampToInt((long long)mainWindow->left() + mainWindow->width() / 2),
                      ClampToInt((long long)mainWindow->top() + mainWindow->height() / 2));
    int left, top, width, height;
    // The saved position is read only when there is no main window; a minimised main window goes
    // straight to the screen centre. "100 50 800 600" centres at (500, 350).
    if (!mainWindow && ParseWindowPosition(windowPosition, left, top, width, height))
        return QPoint(ClampToInt((long long)left + width / 2), ClampToInt((long long)top + height / 2));
    // With no primary screen, screen is 0 x 0 and the centre is (0, 0).
    return QPoint(screen.width() / 2, screen.height() / 2);
}

CLogo::CLogo(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), button_(new LogoButton(this))
{
    setWindowTitle(QStringLiteral("Quarvex"));
}

CLogo::~CLogo() = default;

void CLogo::Create()
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    OnInitDialog();
}

int CLogo::DoModal()
{
    // Modal before OnInitDialog shows it: a window already shown would not become modal.
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    OnInitDialog();
    return exec();
}

bool CLogo::OnInitDialog()
{
    picture_ = QPixmap(QStringLiteral(":/quarvex_logo.png"));
    // Without the picture the window still gets a fixed size of 420 x 210.
    const QSize size = picture_.isNull() ? QSize(420, 210) : picture_.size();
    button_->resize(size);

    const QRect* main = nullptr;
    QRect mainRect;
    bool minimised = false;
    if (const QWidget* dlg = TheAppContext().MainWindowWidget()) {
        mainRect = dlg->frameGeometry();
        main = &mainRect;
        minimised = dlg->isMinimized();
    }
    QSize screen(0, 0);
    if (QScreen* s = QGuiApplication::primaryScreen())
        screen = s->geometry().size();
    std::string position;
    // The profile is read only when there is no main window, the one case in which LogoCentre uses
    // the position.
    if (!main) {
        Profile profile(kProgramName);
        position = profile.Get("Window Position", "");
    }
    const QPoint centre = LogoCentre(main, minimised, position, screen);
    setFixedSize(size);
    // Top-left is the centre minus half the size, clamped to the int range.
    move(ClampToInt((long long)centre.x() - size.width() / 2), ClampToInt((long long)centre.y() - size.height() / 2));
    button_->setGeometry(rect());
    show();
    return true;
}

void CLogo::OnTimer(int id)
{
    if (id != kHideTimer)
        return;
    // The timer is killed so that the hide happens once; timerId_ 0 means no timer runs.
    if (timerId_)
        killTimer(timerId_);
    timerId_ = 0;
    hide();
}

void CLogo::timerEvent(QTimerEvent* event)
{
    // Other timers go to QDialog.
    if (event->timerId() == timerId_)
        OnTimer(kHideTimer);
    else
        QDialog::timerEvent(event);
}

void CLogo::StartHideTimer(int ms)
{
    // A restart replaces any pending hide, so only the latest delay counts.
    if (timerId_)
        killTimer(timerId_);
    timerId_ = startTimer(ms);
}

// repaint() paints at once instead of scheduling, so the picture is drawn within this call.
void CLogo::RedrawNow() { button_->repaint(); }

void CLogo::OnDrawItem(QPainter& painter)
{
    painter.drawPixmap(0, 0, picture_);

    painter.setFont(font());
    painter.setPen(Qt::black);
    // Opaque mode puts a white box behind each line of text over the picture.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::white);
    const std::string lines[3] = {"Version " + TheAppContext().versionText, kNotice[0], kNotice[1]};
    // Lines start at x 20, y 15, and each moves down by the height actually drawn, so the three
    // stack without gaps.
    int y = 15;
    for (const std::string& line : lines) {
        QRect drawn;
        painter.drawText(QRect(20, y, 980, 1000 - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         QString::fromStdString(line), &drawn);
        y += drawn.height();
    }

    const QPixmap second(QStringLiteral(":/quarvex_logo_stars.png"));
    // The second picture is placed at x 45 with its bottom 48 pixels above the button's bottom
    // edge.
    painter.drawPixmap(45, button_->height() - second.height() - 48, second);
}

#include "platform/desktop/message_pump.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <utility>
#include <vector>

namespace {

QPointer<QWidget> g_pumpWindow;
bool g_escPressed = false;  // Esc pressed since the last EscKeyPressed
int g_pumpDepth = 0;
bool g_commandRunning = false;

bool IsUserInput(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
        return false;  // the pointer passing over a window starts nothing
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
        return true;
    default:
        return event->isInputEvent();
    }
}

// Throws away the user's input while the pump runs and notes the Esc key.
class InputFilter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A held key repeats its presses, so a held Esc is seen as well.
        if (event->type() == QEvent::KeyPress && static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape)
            g_escPressed = true;
        if (IsUserInput(event)) {
            // A refused drag shows the user that nothing can be dropped now.
            if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
                event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

QMenuBar* MenuBarOf(QWidget* window)
{
    if (!window)
        return nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window))
        return main->menuWidget() ? qobject_cast<QMenuBar*>(main->menuWidget()) : nullptr;
    return window->findChild<QMenuBar*>();
}

// Disables the first ten menus of a menu bar and gives each its former state back.
class MenusDisabled {
public:
    explicit MenusDisabled(QWidget* window)
    {
        if (QMenuBar* bar = MenuBarOf(window)) {
            const QList<QAction*> menus = bar->actions();
            for (qsizetype i = 0; i < menus.size() && i < 10; ++i) {
                saved_.emplace_back(menus[i], menus[i]->isEnabled());
                menus[i]->setEnabled(false);
            }
        }
    }
    ~MenusDisabled()
    {
        for (auto& [action, enabled] : saved_) {
            if (action)
                action->setEnabled(enabled);
        }
    }
    MenusDisabled(const MenusDisabled&) = delete;
    MenusDisabled& operator=(const MenusDisabled&) = delete;

private:
    std::vector<std::pair<QPointer<QAction>, bool>> saved_;
};

}  // namespace

void PumpWithMenuDisabled(QWidget* window)
{
    // Only the user-interface thread has windows to keep alive.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    MenusDisabled menus(window);
    // The outermost pump filters the input; a pump inside it (a handler that pumps) relies on that.
    InputFilter filter;
    if (g_pumpDepth++ == 0)
        QCoreApplication::instance()->installEventFilter(&filter);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (--g_pumpDepth == 0)
        QCoreApplication::instance()->removeEventFilter(&filter);
}

void PumpWithMenuDisabled()
{
    PumpWithMenuDisabled(g_pumpWindow.data());
}

void SetPumpWindow(QWidget* window)
{
    g_pumpWindow = window;
}

bool EscKeyPressed()
{
    const bool pressed = g_escPressed;
    g_escPressed = false;
    return pressed;
}

CommandGuard::CommandGuard() : holds_(!g_commandRunning)
{
    if (holds_)
        g_commandRunning = true;
}

CommandGuard::~CommandGuard()
{
    if (holds_)
        g_commandRunning = false;
}

bool CommandGuard::Running()
{
    return g_commandRunning;
}

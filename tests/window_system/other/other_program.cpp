// Another program on the desktop, for the tests of what the window system decides: one window,
// titled by the first argument, that asks for the keyboard when shown and prints "active" and
// "inactive" as it gains and loses it. It ends when its standard input closes.
#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

class Window : public QWidget {
protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate) {
            std::printf("%s\n", e->type() == QEvent::WindowActivate ? "active" : "inactive");
            std::fflush(stdout);
        }
        return QWidget::event(e);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Other Program"));
    window.setGeometry(100, 100, 500, 400);
    window.show();
    window.activateWindow();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });
    return app.exec();
}

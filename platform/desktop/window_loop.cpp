/*
 * Runs a main window's own event loop until the window finishes. Runs a dialog modally to its
 * owner window when it has one, and to the whole program when it has none.
 */
#include "platform/desktop/window_loop.h"

#include <QDialog>
#include <QEventLoop>

int RunMainWindowLoop(QDialog& window)
{
    window.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    bool finished = false;  // finished while being shown
    const auto connection = QObject::connect(&window, &QDialog::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    window.show();
    window.raise();
    window.activateWindow();
    // A window that finished during show() has already called quit on a loop that was not yet
    // running, so exec would then never return.
    if (!finished)
        loop.exec(QEventLoop::DialogExec);
    QObject::disconnect(connection);
    return window.result();
}

int ExecModalToOwner(QDialog& dialog)
{
    dialog.setWindowModality(dialog.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    return dialog.exec();
}

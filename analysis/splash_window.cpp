/*
 * Builds a frameless, always-on-top splash widget with no parent. It shows the program name in
 * bold at three times the default point size above the version text, centred on the primary
 * screen, and it shows itself when constructed. StartHideTimer arms a single-shot timer whose
 * timeout hides the window; RedrawNow repaints it at once.
 */
#include "analysis/splash_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

CSplashWindow::CSplashWindow(const std::string& versionText)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      hideTimer_(new QTimer(this))
{
    // Showing the splash does not take the focus from another window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("Quarvex"), this);
    QFont font = name->font();
    font.setPointSize(font.pointSize() * 3);
    font.setBold(true);
    name->setFont(font);
    name->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(QStringLiteral("Version ") + QString::fromStdString(versionText), this);
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    layout->addWidget(version);
    setStyleSheet(QStringLiteral("background: white;"));
    resize(372, 180);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    hideTimer_->setSingleShot(true);
    connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
    show();
}

void CSplashWindow::StartHideTimer(int ms) { hideTimer_->start(ms); }

void CSplashWindow::RedrawNow() { repaint(); }

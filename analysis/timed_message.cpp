#include "analysis/timed_message.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

CTimedMessage::CTimedMessage()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), label_(new QLabel(this)), timer_(new QTimer(this))
{
    auto* layout = new QVBoxLayout(this);
    label_->setWordWrap(true);
    layout->addWidget(label_);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &QWidget::hide);
}

void CTimedMessage::Create(const QIcon& icon)
{
    setWindowIcon(icon);
    hide();
}

void CTimedMessage::Show(const std::string& caption, const std::string& text, int ms)
{
    setWindowTitle(QString::fromStdString(caption));
    label_->setText(QString::fromStdString(text));
    adjustSize();
    show();
    raise();
    timer_->start(ms);
}

std::string CTimedMessage::Text() const { return label_->text().toStdString(); }

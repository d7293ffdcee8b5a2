// Plays the user's part in the modal dialogs that the code under test runs: each scripted action
// is applied, in order, to the next dialog that becomes the active modal window, from inside that
// dialog's own event loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

class ModalScript {
public:
    ModalScript()
    {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

    ModalScript& Then(std::function<void(QWidget*)> action)
    {
        actions_.push_back(std::move(action));
        return *this;
    }
    size_t Remaining() const { return actions_.size(); }

private:
    void Poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w->property("scripted").toBool() || actions_.empty())
            return;
        w->setProperty("scripted", true);
        auto action = std::move(actions_.front());
        actions_.pop_front();
        action(w);
    }

    QTimer timer_;
    std::deque<std::function<void(QWidget*)>> actions_;
};

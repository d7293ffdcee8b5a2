// A stand-in for a window's user-interface thread: a thread that runs queued tasks in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TestUiLoop {
public:
    // The thread starts in the initializer list, which is safe only because thread_ is declared
    // after every member Run uses.
    TestUiLoop() : thread_([this] { Run(); }) {}
    ~TestUiLoop()
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    }
    std::function<void(std::function<void()>)> Dispatcher()
    {
        return [this](std::function<void()> task) { Post(std::move(task)); };
    }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            // Run returns only when stop_ is set and the queue is empty, so the destructor's join
            // first waits for every task already posted.
            if (tasks_.empty())
                return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // The lock is released while the task runs, so a task may Post to this same loop
            // without deadlocking.
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

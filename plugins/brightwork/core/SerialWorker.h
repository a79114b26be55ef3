// One worker thread that runs posted work one item at a time, in posting
// order. Destroying it drops what has not begun and waits for the running
// item.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brightwork {

class SerialWorker {
public:
    SerialWorker() : m_thread([this] { run(); }) {}
    ~SerialWorker()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopping = true;
            m_work.clear();
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_stopping) return;
            m_work.push_back(std::move(work));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        while (true) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_stopping || !m_work.empty(); });
                if (m_stopping) return;
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace brightwork

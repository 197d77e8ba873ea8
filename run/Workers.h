#pragma once
// A few threads that take jobs in the order given; each job's answer comes back as a
// future. The signing run keeps the card and the disk busy with them while it prepares
// the next document.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Tarvik { namespace run {

class Workers {
public:
    // The threads start with the first job, so a run of one document pays for none.
    // afterEach runs once a job's answer is ready, e.g. to wake whoever waits for any of them.
    explicit Workers(size_t count, std::function<void()> afterEach = {}) : wanted(count), after(std::move(afterEach)) {}
    // Every job handed in is done before the threads end.
    ~Workers() {
        {
            std::lock_guard<std::mutex> g(lock);
            quit = true;
        }
        wake.notify_all();
        for (std::thread& t : threads) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    template <typename F>
    auto submit(F job) -> std::future<decltype(job())> {
        using Result = decltype(job());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> answer = task->get_future();
        startThreads();
        if (threads.empty()) {
            // No thread to be had: the job runs here and now.
            (*task)();
            if (after) after();
            return answer;
        }
        {
            std::lock_guard<std::mutex> g(lock);
            jobs.emplace_back([task, this] {
                (*task)();
                if (after) after();
            });
        }
        wake.notify_one();
        return answer;
    }

private:
    void startThreads() {
        while (threads.size() < wanted) {
            try {
                threads.emplace_back([this] { loop(); });
            } catch (const std::system_error&) {
                wanted = threads.size();
            }
        }
    }
    void loop() {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            wake.wait(g, [this] { return quit || !jobs.empty(); });
            if (jobs.empty()) return;  // quit, and nothing left to do
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            g.unlock();
            job();
            g.lock();
        }
    }

    size_t wanted;
    const std::function<void()> after;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool quit = false;
};

}} // namespace Tarvik::run

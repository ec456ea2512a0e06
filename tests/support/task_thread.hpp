// A module's task (uss_thread, ds_thread) in a thread of its own, as a control program starts
// it. join() waits a bounded time; a task still running at the end is asked to stop through
// its stop flag and given 5 s, and the flag is back at 0 afterwards.
#pragma once

#include <chrono>
#include <ctime>
#include <pthread.h>

#include "state/shared_access.hpp"

namespace testing_support {

class TaskThread {
public:
    TaskThread(void *(*task)(void *), int &stop) : stop_(stop)
    {
        started_ = pthread_create(&thread_, nullptr, task, nullptr) == 0;
    }
    ~TaskThread()
    {
        if (started_ && !joined_) {
            robot::store_shared(stop_, 1);
            join(std::chrono::seconds(5));
        }
        robot::store_shared(stop_, 0);
    }
    TaskThread(const TaskThread &) = delete;
    TaskThread &operator=(const TaskThread &) = delete;

    bool started() const { return started_; }
    bool join(std::chrono::seconds limit)
    {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += limit.count();
        joined_ = started_ && pthread_timedjoin_np(thread_, nullptr, &deadline) == 0;
        return joined_;
    }

private:
    int &stop_;
    pthread_t thread_{};
    bool started_ = false;
    bool joined_ = false;
};

} // namespace testing_support

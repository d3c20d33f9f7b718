#pragma once
/// Works out timelines on a thread of its own, newest first: a newer text
/// cancels the computation of an older one, which then reports nothing.

#include "run/Timeline.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class PlanWorker {
public:
    /// `done` hears each finished timeline with the number of its request,
    /// on the worker's thread.
    using Done = std::function<void(std::uint64_t request, std::shared_ptr<const Timeline>)>;
    explicit PlanWorker(Done done, TimelineLimits limits = {});
    /// Cancels what is in progress and waits for the thread.
    ~PlanWorker();
    PlanWorker(const PlanWorker &) = delete;
    PlanWorker &operator=(const PlanWorker &) = delete;

    /// Asks for the timeline of `program`; returns the request's number.
    std::uint64_t request(std::string program, const GeneratorModel &model);

private:
    void run();

    Done done;
    TimelineLimits limits;
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    bool pending = false;
    std::string text;
    GeneratorModel model;
    std::uint64_t latest = 0;
    std::shared_ptr<TimelinePlanner> current; // the planner at work, to cancel it
    std::thread worker;
};

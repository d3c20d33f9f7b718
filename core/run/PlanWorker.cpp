/*
 * Plans timelines on one worker thread, with a single slot for the waiting request. request()
 * overwrites that slot and cancels the planner at work, so under quick edits the older texts are
 * dropped.
 */
#include "run/PlanWorker.h"

PlanWorker::PlanWorker(Done done, TimelineLimits limits) : done(std::move(done)), limits(limits)
{
    worker = std::thread([this] { run(); });
}

PlanWorker::~PlanWorker()
{
    {
        std::lock_guard<std::mutex> lock(mu);
        stopping = true;
        if (current)
            current->cancel();
    }
    cv.notify_all();
    worker.join();
}

std::uint64_t PlanWorker::request(std::string program, const GeneratorModel &m)
{
    std::uint64_t number;
    {
        std::lock_guard<std::mutex> lock(mu);
        text = std::move(program);
        model = m;
        pending = true;
        number = ++latest;
        if (current)
            current->cancel();
    }
    cv.notify_all();
    return number;
}

void PlanWorker::run()
{
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        cv.wait(lock, [&] { return stopping || pending; });
        if (stopping)
            return;
        pending = false;
        // Taken out under the lock, so that request() can refill the members while the planner
        // works on its own copies.
        const std::string program = std::move(text);
        const GeneratorModel m = model;
        const std::uint64_t number = latest;
        auto planner = std::make_shared<TimelinePlanner>();
        current = planner;
        // Planning runs unlocked; otherwise request() and the destructor could not get in to
        // cancel it.
        lock.unlock();
        auto timeline = std::make_shared<const Timeline>(planner->plan(program, m, limits));
        lock.lock();
        current.reset();
        // A newer request has come: this one is of no more use.
        if (stopping)
            return;
        if (number != latest || timeline->cut == Timeline::Cut::cancelled)
            continue;
        // Unlocked so that `done` may itself call request().
        lock.unlock();
        done(number, timeline);
        lock.lock();
    }
}

/*
 * Turns each display call into a line of text in one shared list, so a test can check what was
 * shown and in which order. Label texts and finished outcomes are also stored apart from it. One
 * mutex covers all of these, and the readers return copies, so a test may look while another
 * thread is still writing.
 */
#pragma once
// A display target that keeps everything the run display hands it.

#include "engine/UI.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class Recorder : public DisplayTarget {
public:
    void setLabel(Label which, const char *text) override
    {
        std::lock_guard<std::mutex> lock(mu);
        labels[which] = text;
        events.push_back(text);
    }
    void selectPage(int page) override
    {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back("page " + std::to_string(page));
    }
    void setSelection(long from, long to) override
    {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back("select " + std::to_string(from) + "-" + std::to_string(to));
    }
    void setEditable(bool editable) override
    {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back(editable ? "editable" : "read-only");
    }

    void runFinished(const RunOutcome &r) override
    {
        std::lock_guard<std::mutex> lock(mu);
        results.push_back(r);
        events.push_back("finished");
    }

    /// The finished reports, in order.
    std::vector<RunOutcome> finished()
    {
        std::lock_guard<std::mutex> lock(mu);
        return results;
    }

    std::string label(Label which)
    {
        std::lock_guard<std::mutex> lock(mu);
        // operator[] adds an empty entry for a label never set, which therefore reads as "".
        return labels[which];
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(mu);
        return events;
    }
    /// Events that start with `prefix`, in order.
    std::vector<std::string> starting(const std::string &prefix)
    {
        std::vector<std::string> out;
        // all() locks and copies; holding mu here as well would deadlock, as std::mutex is not
        // recursive.
        for (const std::string &e : all())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(mu);
        // Labels and outcomes stay.
        events.clear();
    }

private:
    std::mutex mu;
    std::map<Label, std::string> labels;
    std::vector<std::string> events;
    std::vector<RunOutcome> results;
};

// How long the preview's timeline takes: the dry run of programs of 10,000
// and 1,000,000 steps, the median of a few runs each.

#include "run/Timeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A repeat of ten steps: count * 10 steps, 1 ms each.
std::string program(unsigned steps)
{
    return "dwell 0.001\nrepeat " + std::to_string(steps / 10) +
           "\n100 200 300 400 500 600 700 800 900 1000\nend repeat\n";
}

} // namespace

int main()
{
    const GeneratorModel model = GeneratorModel::fromDigits('2', '1', '0');
    for (unsigned steps : {10000u, 1000000u}) {
        std::vector<double> ms;
        std::size_t got = 0;
        for (int run = 0; run < (steps > 100000 ? 3 : 11); ++run) {
            TimelinePlanner planner;
            const auto start = std::chrono::steady_clock::now();
            const Timeline t = planner.plan(program(steps), model);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            got = t.steps.size();
        }
        std::sort(ms.begin(), ms.end());
        std::printf("timeline of %u steps (%zu recorded): median %.1f ms, worst %.1f ms\n", steps, got,
                    ms[ms.size() / 2], ms.back());
    }
    return 0;
}

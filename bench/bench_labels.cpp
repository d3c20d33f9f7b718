// The test pass of programs with many labels: its time should grow linearly
// with the number of labels. Prints figures; asserts nothing.

#include "engine/FGen.h"
#include "engine/UI.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Times myRun() alone: it is called directly on this thread after the engine has been built, so
// construction stays outside the figure. A failed check is reported on stderr, but its time is
// still returned.
double checkMs(const std::string &text)
{
    NullDisplay target;
    UI ui;
    ui.setRunDlg(&target);
    ManualClock clock;
    FGen f(GeneratorModel(), text.c_str(), &ui, &clock);
    f.testOnly = true;
    const auto t0 = std::chrono::steady_clock::now();
    f.myRun();
    const auto t1 = std::chrono::steady_clock::now();
    if (!f.outcome().testPassed)
        std::fprintf(stderr, "bench-labels: the program did not pass its check\n");
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

} // namespace

int main()
{
    std::printf("test pass of a program of N labels (best of 3)\n");
    for (int n : {25000, 50000, 100000, 200000, 400000}) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "label l" + std::to_string(i) + "\n";
        text += "goto l0\n";
        // Starts above any real time, so that the first run replaces it. The smallest of the three
        // is kept because other work on the machine can only lengthen a run.
        double best = 1e300;
        for (int r = 0; r < 3; ++r) {
            const double ms = checkMs(text);
            best = ms < best ? ms : best;
        }
        std::printf("  %7d labels: %8.1f ms\n", n, best);
    }
    return 0;
}

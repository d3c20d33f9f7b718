// Any text through preparation, the test pass and the run pass, as a dry
// run: no link, no generator, and a clock that jumps. Programs that never end
// by themselves are stopped by a budget of steps and program time.

#include "engine/FGen.h"
#include "engine/UI.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    NullDisplay none;
    UI ui;
    ui.setRunDlg(&none);
    ManualClock clock;
    FGen f(GeneratorModel(), text.c_str(), &ui, &clock);
    RunBudget budget;
    budget.programMs = 10 * 60 * 1000;
    budget.steps = 1000;
    f.setBudget(budget);
    f.myRun();
    return 0;
}

// Any text through preparation, the test pass and the run pass, against a
// link that drops every byte and a clock that never sleeps. Programs that
// never end by themselves are stopped, as a user would.

#include "DevIO.h"
#include "FGen.h"
#include "UI.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace {

class EndWatch : public DisplayTarget {
public:
    void setLabel(Label, const char *) override {}
    void selectPage(int) override {}
    void setSelection(long, long) override {}
    void setEditable(bool) override
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            ended = true;
        }
        cv.notify_all();
    }
    bool waitEnd(int ms)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ended; });
    }

private:
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    DevIO noLink;
    EndWatch watch;
    UI ui;
    ui.setRunDlg(&watch);
    ManualClock clock;
    std::atomic<bool> running{true};
    FGen f(&noLink, text.c_str(), &ui, &clock);
    f.setRunning(&running);
    f.start();
    if (!watch.waitEnd(50))
        f.done = true;
    f.join();
    return 0;
}

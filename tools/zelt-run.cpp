// zelt-run: plays a frequency program on the generator without a window,
// with the same engine and run display texts as the window.

#include "ConfigFile.h"
#include "DevIO.h"
#include "FGen.h"
#include "Texts.h"
#include "UI.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>

namespace {

const char usage[] =
    "usage: zelt-run [--port NAME] [--check] FILE\n"
    "\n"
    "Plays the frequency program FILE on the generator and prints every change\n"
    "of the run display. Ctrl+C stops the run and leaves the generator at rest.\n"
    "  --port NAME  the serial port (COM1 to COM9 or a path such as /dev/ttyUSB0);\n"
    "               without it, the \"port\" of zelt.cfg beside this program\n"
    "  --check      only check the program and estimate its run time\n"
    "Exit status: 0 passed, 1 program error, 2 file, port or arguments.\n";

// Prints each label as a line; the error text goes to stderr.
class Printer : public DisplayTarget {
public:
    explicit Printer(bool quiet) : quiet(quiet) {}
    void setLabel(Label which, const char *text) override
    {
        std::lock_guard<std::mutex> lock(mu);
        if (which == ErrorArea) {
            if (std::strcmp(text, " ") != 0)
                std::fprintf(stderr, "%s\n", text);
            return;
        }
        if (!quiet)
            std::printf("%s\n", text);
        std::fflush(stdout);
    }
    void selectPage(int) override {}
    void setSelection(long, long) override {}
    void setEditable(bool) override {}

private:
    std::mutex mu;
    bool quiet;
};

bool readFile(const char *path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return !in.bad();
}

std::string firstLine(const char *text)
{
    const char *nl = std::strchr(text, '\n');
    return nl != nullptr ? std::string(text, nl) : std::string(text);
}

int portFailure(const DevIO &dio)
{
    std::fprintf(stderr, "zelt-run: cannot open the port %s: %s\n", dio.port[0] != '\0' ? dio.port : "(name too long)",
                 std::strerror(static_cast<int>(dio.error)));
    if (dio.error == EACCES)
        std::fprintf(stderr, "%s\n", dialoutAdvice);
    return 2;
}

int check(DevIO &dio, const std::string &text, bool havePort)
{
    Printer quiet(true);
    UI ui;
    ui.setRunDlg(&quiet);
    if (havePort && !dio.readID() && dio.error != 0)
        return portFailure(dio);
    FGen fGen(&dio, text.c_str(), &ui);
    fGen.testOnly = true;
    fGen.myRun();
    if (!fGen.testPassed)
        return 1;
    if (fGen.estimateTime && fGen.estimateTooLong()) {
        std::printf("OK\nestimated run time: %s to count\n", FGen::tooLongText);
    } else if (fGen.estimateTime) {
        char total[40];
        FGen::millis2HourStr(fGen.totalTime / 1000, total, sizeof total);
        std::printf("OK\nestimated run time: %s\n", total);
    } else {
        std::printf("OK\nthe run time cannot be known in advance (cdwell, goto or repeat)\n");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string port;
    bool havePort = false;
    bool checkOnly = false;
    const char *file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = argv[++i];
            havePort = true;
        } else if (a == "--check") {
            checkOnly = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && file == nullptr) {
            file = argv[i];
        } else {
            std::fprintf(stderr, "zelt-run: unexpected argument: %s\n\n%s", a.c_str(), usage);
            return 2;
        }
    }
    if (file == nullptr) {
        std::fprintf(stderr, "zelt-run: no program file given\n\n%s", usage);
        return 2;
    }
    std::string text;
    if (!readFile(file, text)) {
        std::fprintf(stderr, "zelt-run: cannot open %s: %s\n", file, std::strerror(errno));
        return 2;
    }
    if (!havePort)
        havePort = readConfigValue(executableDir() + "/zelt.cfg", "port", port) && !port.empty();
    if (!havePort) // an installed window keeps its settings with the user
        havePort = readConfigValue(userConfigPath(), "port", port) && !port.empty();

    DevIO dio;
    if (havePort)
        dio.setPort(port.c_str());
    if (checkOnly)
        return check(dio, text, havePort);
    if (!havePort) {
        std::fprintf(stderr, "zelt-run: no port: give --port NAME, or set \"port\" in %s/zelt.cfg\n",
                     executableDir().c_str());
        return 2;
    }

    // Stop signals are taken below by sigwait, never by the engine's thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // As the window's Run: ask for the generator first, and go on without one.
    if (!dio.readID()) {
        if (dio.error != 0)
            return portFailure(dio);
        std::fprintf(stderr, "zelt-run: %s\n", firstLine(communicationErrorText).c_str());
    }

    Printer printer(false);
    UI ui;
    ui.setRunDlg(&printer);
    std::atomic<bool> running{true};
    FGen fGen(&dio, text.c_str(), &ui);
    fGen.setRunning(&running);
    fGen.start();

    const pthread_t mainThread = pthread_self();
    std::thread watcher([&] {
        fGen.join();
        pthread_kill(mainThread, SIGUSR1);
    });
    for (;;) {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0)
            continue;
        if (sig == SIGUSR1)
            break;
        fGen.done = true; // as Stop: the engine sends the resting commands and ends
    }
    watcher.join();

    if (fGen.writeError != 0) {
        std::fprintf(stderr, "zelt-run: the generator link failed: %s\n", std::strerror(fGen.writeError));
        return 2;
    }
    return fGen.leaveDiag ? 1 : 0;
}

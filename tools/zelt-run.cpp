// zelt-run: plays a frequency program on the generator without a window,
// with the same engine and run display texts as the window.

#include "ConfigFile.h"
#include "DevIO.h"
#include "FGen.h"
#include "ProgramFile.h"
#include "RunProgress.h"
#include "Settings.h"
#include "Texts.h"
#include "Timeline.h"
#include "UI.h"
#include "Version.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

const char usage[] =
    "usage: zelt-run [--port NAME] [--log OUT.csv] [-v] FILE\n"
    "       zelt-run --check [--port NAME | --model D --clock-a D --clock-b D] FILE\n"
    "       zelt-run --plan [--model D --clock-a D --clock-b D] FILE\n"
    "       zelt-run --help | --version\n"
    "\n"
    "Plays the frequency program FILE on the generator and prints every change\n"
    "of the run display. Ctrl+C (or SIGTERM, SIGHUP, SIGQUIT) stops the run and\n"
    "leaves the generator at rest.\n"
    "  --port NAME  the serial port (COM1 to COM9 or a path such as /dev/ttyUSB0);\n"
    "               without it, the \"port\" of the window's zelt.cfg\n"
    "  --check      only check the program and estimate its run time\n"
    "  --plan       print the steps the program will play, as CSV, without any\n"
    "               port: t_ms,channel,frequency_hz,duty_pct,wave,line (wave is\n"
    "               sine or square, or low while channel B is held low); a program\n"
    "               without a known end stops after its first hour or million steps\n"
    "  --model D --clock-a D --clock-b D\n"
    "               with --check or --plan: the generator's model and clock digits,\n"
    "               as its identity reply gives them, instead of asking the\n"
    "               generator (--plan takes 2, 1 and 0 without them)\n"
    "  --log OUT.csv  write the steps sent, in the columns of --plan, with t_ms\n"
    "               the time since the start at which each step's command went out\n"
    "  -v           also say which scheduling the engine got (real-time or normal)\n"
    "When standard error is a terminal, a line there shows the progress.\n"
    "The display lines wait for their reader in memory, up to 1 MiB; lines beyond\n"
    "that are dropped, and standard error says how many. The run never waits.\n"
    "Exit status: 0 passed; 1 program error; 2 file, port, link or arguments;\n"
    "3 no generator answered, so nothing was played.\n";

enum Status { passed = 0, programError = 1, failure = 2, noGenerator = 3 };

/// Display lines on their way to stdout and stderr, written by a thread of
/// their own: a reader that stops reading never holds up the engine.
class Output {
public:
    static constexpr std::size_t maxQueued = 1u << 20;

    Output()
    {
        if (pipe2(idlePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            idlePipe[0] = idlePipe[1] = -1;
        writer = std::thread([this] { run(); });
    }

    ~Output()
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            stopping = true;
        }
        cv.notify_all();
        writer.join();
        for (int fd : idlePipe)
            if (fd >= 0)
                ::close(fd);
    }

    /// Queues `text` and a line break for `fd`; drops it when the queue is full.
    void line(int fd, const char *text) { put(fd, std::string(text) + "\n"); }

    /// Queues `text` for `fd` as it stands; drops it when the queue is full.
    void put(int fd, std::string text)
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            const std::size_t n = text.size();
            if (queuedBytes + n > maxQueued) {
                ++dropped;
                return;
            }
            if (dropped != 0) {
                const std::string note = "zelt-run: " + std::to_string(dropped) +
                                         " display lines were dropped: the output was not being read\n";
                dropped = 0;
                queuedBytes += note.size();
                queue.emplace_back(STDERR_FILENO, note);
            }
            queue.emplace_back(fd, std::move(text));
            queuedBytes += n;
        }
        cv.notify_all();
    }

    /// Waits until every queued line has been written; false when a signal
    /// came first (read from `signalFd`), so that the caller gives up on them.
    bool drain(int signalFd)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mu);
                if (queue.empty() && !writing)
                    return true;
            }
            pollfd p[2] = {{idlePipe[0], POLLIN, 0}, {signalFd, POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR)
                return false;
            if ((p[1].revents & POLLIN) != 0)
                return false;
            char b[64];
            while (::read(idlePipe[0], b, sizeof b) > 0) {
            }
        }
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            auto [fd, text] = std::move(queue.front());
            queue.pop_front();
            writing = true;
            lock.unlock();
            writeAll(fd, text);
            lock.lock();
            queuedBytes -= std::min(queuedBytes, text.size());
            writing = false;
            if (queue.empty() && idlePipe[1] >= 0)
                (void)!::write(idlePipe[1], "i", 1);
        }
    }

    void writeAll(int fd, const std::string &text)
    {
        if (fd == STDOUT_FILENO && outClosed)
            return;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (!(n < 0 && errno == EINTR)) {
                // The reader has gone (EPIPE): the run goes on without its display.
                if (fd == STDOUT_FILENO)
                    outClosed = true;
                return;
            }
        }
    }

    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<int, std::string>> queue;
    std::size_t queuedBytes = 0;
    std::size_t dropped = 0;
    bool writing = false;
    bool stopping = false;
    bool outClosed = false; // the writer's own
    int idlePipe[2] = {-1, -1};
    std::thread writer;
};

/// Prints each label as a line; the error text goes to stderr.
class Printer : public DisplayTarget {
public:
    Printer(Output *out, bool quiet) : out(out), quiet(quiet) {}
    void setLabel(Label which, const char *text) override
    {
        if (which == ErrorArea) {
            if (std::strcmp(text, " ") != 0)
                emit(STDERR_FILENO, text);
            return;
        }
        if (!quiet)
            emit(STDOUT_FILENO, text);
    }
    void selectPage(int) override {}
    void setSelection(long, long) override {}
    void setEditable(bool) override {}

private:
    void emit(int fd, const char *text)
    {
        if (out != nullptr) {
            out->line(fd, text);
        } else {
            std::fprintf(fd == STDERR_FILENO ? stderr : stdout, "%s\n", text);
            std::fflush(nullptr);
        }
    }
    Output *out; // null: print at once, on the caller's thread
    bool quiet;  // the error text only
};

/// The progress line: "elapsed / total  line N  A 1000.00 Hz".
std::string progressLine(const RunProgress &run, bool totalKnown, std::int64_t totalMs)
{
    const PlayedStep last = run.last();
    char e[40], t[40] = "?", line[200];
    FGen::millis2HourStr(run.programMs() / 1000, e, sizeof e);
    if (totalKnown)
        FGen::millis2HourStr(totalMs / 1000, t, sizeof t);
    if (!run.started() || last.line == 0)
        std::snprintf(line, sizeof line, "%s / %s", e, t);
    else if (last.heldLow)
        std::snprintf(line, sizeof line, "%s / %s  line %u  B held low", e, t, last.line);
    else
        std::snprintf(line, sizeof line, "%s / %s  line %u  %c %.2f Hz", e, t, last.line, last.channel == 0 ? 'A' : 'B',
                      last.frequency);
    return line;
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
    return failure;
}

/// Checks against `model` when one is given, else against the generator on
/// the port; says which limits it used when no generator answered.
int check(DevIO &dio, const std::string &text, bool havePort, const GeneratorModel *model)
{
    Printer quiet(nullptr, true);
    UI ui;
    ui.setRunDlg(&quiet);
    if (model == nullptr && havePort && !dio.readID() && dio.error != 0)
        return portFailure(dio);
    std::unique_ptr<FGen> engine = model != nullptr ? std::make_unique<FGen>(*model, text.c_str(), &ui, nullptr)
                                                    : std::make_unique<FGen>(&dio, text.c_str(), &ui);
    FGen &fGen = *engine;
    if (model == nullptr && !dio.model().found)
        std::fprintf(stderr,
                     "zelt-run: no generator answered: checked against the limits of none (channel A up to %.0f Hz, "
                     "channel B up to %.0f Hz); --model, --clock-a and --clock-b give those of yours\n",
                     fGen.maxFreq[0], fGen.maxFreq[1]);
    fGen.testOnly = true;
    fGen.myRun();
    if (!fGen.testPassed)
        return programError;
    if (fGen.estimateTime && fGen.estimateTooLong()) {
        std::printf("OK\nestimated run time: %s to count\n", FGen::tooLongText);
    } else if (fGen.estimateTime) {
        char total[40];
        FGen::millis2HourStr(fGen.totalTime / 1000, total, sizeof total);
        std::printf("OK\nestimated run time: %s\n", total);
    } else {
        std::printf("OK\nthe run time cannot be known in advance (cdwell, goto or repeat)\n");
    }
    return passed;
}

/// Prints the steps of a dry run of `text` as CSV.
int plan(const std::string &text, const GeneratorModel &model)
{
    TimelinePlanner planner;
    const Timeline t = planner.plan(text, model);
    if (!t.passed) {
        std::fprintf(stderr, "%s\n", t.error.c_str());
        return programError;
    }
    const std::string csv = std::string(timelineCsvHeader) + "\n" + timelineCsvRows(t);
    if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zelt-run: cannot write the plan: %s\n", std::strerror(errno));
        return failure;
    }
    if (t.cut != Timeline::Cut::none)
        std::fprintf(stderr, "zelt-run: the plan stops early: %s\n", cutReason(t).c_str());
    return passed;
}

/// Plays `text` until it ends or a stop signal comes. The end of the run
/// reaches this thread through a pipe of its own, which no signal can fake.
/// Writes the steps sent to `logFd` when it is open.
int play(DevIO &dio, const std::string &text, bool verbose, int logFd)
{
    // Stop signals are taken here, never by the engine's or the writer's thread.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // No other signal may end the run without its resting commands.
    std::signal(SIGUSR1, SIG_IGN);
    std::signal(SIGUSR2, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    int endPipe[2];
    if (signalFd < 0 || pipe2(endPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "zelt-run: %s\n", std::strerror(errno));
        return failure;
    }

    // As the window's Run: ask for the generator first, and go on without one.
    bool generatorFound = dio.readID();
    if (!generatorFound) {
        if (dio.error != 0)
            return portFailure(dio);
        std::fprintf(stderr, "zelt-run: %s\n", firstLine(communicationErrorText).c_str());
    }

    auto out = std::make_unique<Output>();
    Printer printer(out.get(), false);
    UI ui;
    ui.setRunDlg(&printer);
    // The progress line only for a person at a terminal; scripts get none.
    const bool progress = isatty(STDERR_FILENO) == 1;
    // The --log file hears each step as its command goes out, through the
    // writer thread: the engine's thread never waits for the disk.
    const auto start = std::chrono::steady_clock::now();
    Output *o = out.get();
    RunProgress steps([o, logFd, start](const PlayedStep &step) {
        if (logFd < 0)
            return;
        PlayedStep sent = step;
        sent.timeMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        o->put(logFd, timelineCsvRow(sent));
    });
    FGen fGen(&dio, text.c_str(), &ui);
    if (logFd >= 0 || progress)
        fGen.setStepObserver(&steps);
    if (logFd >= 0)
        out->put(logFd, std::string(timelineCsvHeader) + "\n");
    if (verbose) {
        fGen.onScheduling([o](const std::string &got) { o->line(STDERR_FILENO, ("zelt-run: scheduling: " + got).c_str()); });
    }
    // The link is the engine's once it starts: take the model first.
    const GeneratorModel model = dio.model();
    fGen.start();
    // The total for the progress line, worked out while the run starts rather than before it.
    const ProgramCheck expected = progress ? checkProgram(text, model) : ProgramCheck();

    int stopSignals = 0;
    std::thread watcher([&] {
        fGen.join();
        (void)!::write(endPipe[1], "e", 1);
    });
    for (;;) {
        pollfd p[2] = {{endPipe[0], POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int ready = poll(p, 2, progress ? 250 : -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 0) {
            out->put(STDERR_FILENO, "\r" + progressLine(steps, expected.totalKnown, expected.totalMs) + "\033[K");
            continue;
        }
        if ((p[0].revents & POLLIN) != 0)
            break;
        if ((p[1].revents & POLLIN) != 0) {
            signalfd_siginfo si{};
            (void)!::read(signalFd, &si, sizeof si);
            fGen.done = true; // as Stop: the engine sends the resting commands and ends
            ++stopSignals;
        }
    }
    watcher.join();
    if (progress)
        out->put(STDERR_FILENO, "\r\033[K");

    int status = passed;
    if (fGen.writeError != 0) {
        std::fprintf(stderr, "zelt-run: the generator link failed: %s\n", std::strerror(fGen.writeError));
        status = failure;
    } else if (fGen.leaveDiag) {
        status = programError;
    } else if (!generatorFound) {
        status = noGenerator;
    }

    // The generator is at rest. The display lines still queued go out while
    // their reader takes them; a stop signal now, or a second one before,
    // gives up on them.
    if (stopSignals > 1 || !out->drain(signalFd)) {
        std::fflush(stderr);
        _exit(status);
    }
    out.reset();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    std::string port;
    bool havePort = false;
    bool checkOnly = false;
    bool planOnly = false;
    bool verbose = false;
    const char *logPath = nullptr;
    const char *file = nullptr;
    char digits[3] = {0, 0, 0}; // model, clock A, clock B
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = argv[++i];
            havePort = true;
        } else if ((a == "--model" || a == "--clock-a" || a == "--clock-b") && i + 1 < argc) {
            const std::string d = argv[++i];
            if (d.size() != 1 || d[0] < '0' || d[0] > '9') {
                std::fprintf(stderr, "zelt-run: %s takes one digit\n\n%s", a.c_str(), usage);
                return failure;
            }
            digits[a == "--model" ? 0 : a == "--clock-a" ? 1 : 2] = d[0];
        } else if (a == "--check") {
            checkOnly = true;
        } else if (a == "--plan") {
            planOnly = true;
        } else if (a == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (a == "--version") {
            std::printf("zelt-run %s\n", ZELT_VERSION);
            return 0;
        } else if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return passed;
        } else if (!a.empty() && a[0] != '-' && file == nullptr) {
            file = argv[i];
        } else {
            std::fprintf(stderr, "zelt-run: unexpected argument: %s\n\n%s", a.c_str(), usage);
            return failure;
        }
    }
    if (file == nullptr) {
        std::fprintf(stderr, "zelt-run: no program file given\n\n%s", usage);
        return failure;
    }
    const bool someDigits = digits[0] != 0 || digits[1] != 0 || digits[2] != 0;
    if (someDigits && (!(checkOnly || planOnly) || digits[0] == 0 || digits[1] == 0 || digits[2] == 0)) {
        std::fprintf(stderr, "zelt-run: --model, --clock-a and --clock-b go together, with --check or --plan\n\n%s",
                     usage);
        return failure;
    }
    if ((checkOnly && planOnly) || (planOnly && havePort) || ((checkOnly || planOnly) && logPath != nullptr)) {
        std::fprintf(stderr, "zelt-run: --plan goes without --check, --port and --log, and --check without --log\n\n%s",
                     usage);
        return failure;
    }
    if (havePort && port.empty()) {
        std::fprintf(stderr, "zelt-run: the port name given with --port is empty\n");
        return failure;
    }
    std::string text, error;
    if (!readProgramFile(file, text, error)) {
        std::fprintf(stderr, "zelt-run: %s\n", error.c_str());
        return failure;
    }
    if (planOnly) {
        // The limits of the generator the window assumes before any run.
        return plan(text, someDigits ? GeneratorModel::fromDigits(digits[0], digits[1], digits[2])
                                     : GeneratorModel::fromDigits('2', '1', '0'));
    }
    // The settings file the window beside this program keeps.
    const std::string settings = settingsFile(executableDir(), false);
    if (!havePort)
        havePort = readConfigValue(settings, "port", port) && !port.empty();

    DevIO dio;
    if (havePort)
        dio.setPort(port.c_str());
    if (checkOnly) {
        const GeneratorModel model = GeneratorModel::fromDigits(digits[0], digits[1], digits[2]);
        return check(dio, text, havePort, someDigits ? &model : nullptr);
    }
    if (!havePort) {
        std::fprintf(stderr, "zelt-run: no port: give --port NAME, or set \"port\" in %s\n", settings.c_str());
        return failure;
    }
    int logFd = -1;
    if (logPath != nullptr) {
        logFd = ::open(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (logFd < 0) {
            std::fprintf(stderr, "zelt-run: cannot write the log %s: %s\n", logPath, std::strerror(errno));
            return failure;
        }
    }
    const int status = play(dio, text, verbose, logFd);
    if (logFd >= 0 && ::close(logFd) != 0) {
        std::fprintf(stderr, "zelt-run: cannot write the log %s: %s\n", logPath, std::strerror(errno));
        return status == passed ? failure : status;
    }
    return status;
}

// zelt-run: plays a frequency program on the generator without a window,
// with the same engine and run display texts as the window.

#include "ConfigFile.h"
#include "emulator/BuiltInGenerator.h"
#include "engine/FGen.h"
#include "engine/UI.h"
#include "files/ProgramFile.h"
#include "files/Settings.h"
#include "link/DevIO.h"
#include "link/Replug.h"
#include "OutputQueue.h"
#include "platform/Arguments.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/PortTrouble.h"
#include "platform/SerialPort.h"
#include "platform/StopSignals.h"
#include "Printable.h"
#include "run/RunProgress.h"
#include "run/RunSession.h"
#include "run/ScpiInstrument.h"
#include "Serve.h"
#include "run/Timeline.h"
#include "Texts.h"
#include "Version.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

/// The help, in the words of the system it runs on.
std::string usage()
{
    const std::string example = platform::serial::typedNameExample();
    std::string text =
    "usage: zelt-run [--port NAME] [--log OUT.csv] [--wait-replug SECONDS] [-v] FILE\n"
    "       zelt-run --check [--port NAME | --model D --clock-a D --clock-b D] FILE\n"
    "       zelt-run --plan [--model D --clock-a D --clock-b D] FILE\n"
    "       zelt-run --serve [ADDRESS:]PORT [--allow NETWORKS] [--idle SECONDS] [--no-vxi11]\n"
    "                [--port NAME]\n"
    "       zelt-run --rest [--port NAME]\n"
    "       zelt-run --help | --version\n"
    "\n"
    "Plays the frequency program FILE on the generator and prints every change\n"
    "of the run display. Ctrl+C, or anything else that would end the program\n"
    "(" + std::string(platform::StopSignals::described()) + "), stops the run\n"
    "and leaves the generator at rest.\n"
    "  --port NAME  the serial port (COM1 to COM9, or " + (example[0] == '/' ? "a path" : "another") +
    " such as " + example + "),\n"
    "               or \"emulator\" for the generator emulator built into zelt-run;\n"
    "               without it, the \"port\" of the window's zelt.cfg\n"
    "  --check      only check the program and estimate its run time\n"
    "  --plan       print the steps the program will play, as CSV, without any\n"
    "               port: t_ms,channel,frequency_hz,duty_pct,wave,line (wave is\n"
    "               sine or square, or low while channel B is held low); it stops\n"
    "               after the program's first million steps (the start and the\n"
    "               rest aside), and one without a known end after its first hour\n"
    "  --model D --clock-a D --clock-b D\n"
    "               with --check or --plan: the generator's model (1 to 4) and\n"
    "               clock digits (0 to 2), as its identity reply gives them,\n"
    "               instead of asking the generator (--plan takes 2, 1 and 0\n"
    "               without them)\n"
    "  --log OUT.csv  write the steps sent, in the columns of --plan, with t_ms\n"
    "               the time since the start at which each step's command went out;\n"
    "               OUT.csv may not be FILE itself nor a device (such as the port).\n"
    "               When the log cannot be written the run plays on to its end,\n"
    "               and the error is reported then\n"
    "  --wait-replug SECONDS  when the port goes away during the run (a USB adapter\n"
    "               pulled out), wait up to SECONDS for it to come back, then put\n"
    "               the generator at rest at once; only the same adapter is\n"
    "               opened, and a port with nothing to name its adapter (a\n"
    "               pseudo-terminal) is not watched\n"
    "  --serve [ADDRESS:]PORT  be a SCPI instrument on a raw TCP socket, as LAN\n"
    "               instruments are (5025 is their custom; 0 takes a free port).\n"
    "               Standard error says where it serves, and each client. ADDRESS\n"
    "               is 127.0.0.1 unless given; any other needs --allow. SCPI has\n"
    "               no login: the networks allowed are the boundary. It serves 4\n"
    "               clients at once; one of them, the first to change the program\n"
    "               or the run, is in control, and any may ABORt\n"
    "  --allow NETWORKS  with --serve: the networks whose clients are served, as\n"
    "               192.168.1.0/24 or one address, separated by commas; a client\n"
    "               from elsewhere is closed at once\n"
    "  --no-vxi11   with --serve: no VXI-11 beside the socket (it serves VXI-11 on\n"
    "               the same address, registered with the system's rpcbind, for\n"
    "               VISA's TCPIP::host::INSTR and for discovery)\n"
    "  --idle SECONDS  with --serve: close a client that sends nothing this long\n"
    "               (600); a run it started goes on\n"
    "  --rest       put the generator at rest, as the end of a run leaves it, and\n"
    "               end (3 when no generator answers): for one that a pulled\n"
    "               adapter or a power cut left playing\n"
    "  -v           also say which scheduling the engine got (real-time or normal),\n"
    "               and when the computer cannot be kept awake\n"
    "  --           ends the options: FILE may then begin with -\n"
    "Options take their value as --port NAME or --port=NAME, once each.\n"
    "When standard error is a terminal, a line there shows the progress.\n"
    "The display lines wait for their reader in memory, up to 1 MiB; lines beyond\n"
    "that are dropped, and standard error says how many. The run never waits.\n"
    "Exit status: 0 passed; 1 program error; 2 file, port, link, log, output or\n"
    "arguments; 3 no generator answered the run's own query, so nothing was\n"
    "played; 4 the computer went to sleep, so the run was ended, with the\n"
    "generator at rest; 128 plus the signal's number when a signal stopped the\n"
    "run (130 for Ctrl+C), after the generator was put at rest.\n"
    "While it plays, the computer is kept from sleeping where the system allows\n"
    "(-v says when it does not). A guardian process beside the run puts the\n"
    "generator at rest should zelt-run itself be killed or crash.\n";
    return text;
}

enum Status { passed = 0, programError = 1, failure = 2, noGenerator = 3, slept = 4 };

/// The display lines may wait up to 1 MiB for their reader; the log's rows,
/// which must not be lost, up to 64 MiB for the disk.
constexpr std::size_t maxDisplayBytes = 1u << 20;
constexpr std::size_t maxLogBytes = 64u << 20;

constexpr int outFd = 1; // standard output
constexpr int errFd = 2; // standard error

/// Prints `text` on `to`, line by line. Every text of a program's own words
/// goes out through here: none may steer the terminal.
void printLines(std::FILE *to, const std::string &text)
{
    std::fprintf(to, "%s\n", printableLines(text).c_str());
    std::fflush(to);
}

/// The progress line at the foot of a terminal, on standard error: it is
/// taken away before a display line is printed, and drawn again at the next
/// tick. Erased with the terminal's own control where it takes one, and
/// with spaces where it does not (an older Windows console).
class ProgressLine {
public:
    ProgressLine(OutputQueue &out, bool controls) : out(out), controls(controls) {}
    void show(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mu);
        const std::size_t old = width;
        width = line.size();
        out.put(errFd, "\r" + line + (controls ? std::string("\033[K") : padding(old)));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mu);
        if (width == 0)
            return;
        out.put(errFd, controls ? std::string("\r\033[K") : "\r" + std::string(width, ' ') + "\r");
        width = 0;
    }

private:
    std::string padding(std::size_t old) const
    {
        return old > width ? std::string(old - width, ' ') + std::string(old - width, '\b') : std::string();
    }
    OutputQueue &out;
    const bool controls;
    std::mutex mu;
    std::size_t width = 0; // of the line shown; 0 when none is
};

/// Prints each label as a line; the error text goes to stderr.
class Printer : public DisplayTarget {
public:
    Printer(OutputQueue *out, bool quiet, ProgressLine *progress = nullptr)
        : out(out), quiet(quiet), progress(progress)
    {
    }
    void setLabel(Label which, const char *text) override
    {
        if (which == ErrorArea) {
            if (std::strcmp(text, " ") != 0)
                emit(errFd, text);
            return;
        }
        if (!quiet)
            emit(outFd, text);
    }
    void selectPage(int) override {}
    void setSelection(long, long) override {}
    void setEditable(bool) override {}

private:
    void emit(int fd, const char *raw)
    {
        if (progress != nullptr)
            progress->clear(); // never a display line after the progress on its row
        if (out != nullptr)
            out->put(fd, printableLines(raw) + "\n"); // as printLines() does, from the output's thread
        else
            printLines(fd == errFd ? stderr : stdout, raw);
    }
    OutputQueue *out; // null: print at once, on the caller's thread
    bool quiet;       // the error text only
    ProgressLine *progress;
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

int portFailure(const DevIO &dio, const std::string &port)
{
    std::fprintf(stderr, "zelt-run: cannot open the port %s: %s\n", printable(port).c_str(),
                 platform::serial::errorText(dio.error).c_str());
    // The cause that can be seen, and what mends it; else the usual advice.
    const std::string trouble = platform::serial::openTrouble(port, dio.error);
    if (!trouble.empty())
        std::fprintf(stderr, "%s\n", printableLines(trouble).c_str());
    else if (const std::string advice = platform::serial::accessAdvice(dio.error); !advice.empty())
        std::fprintf(stderr, "%s\n", advice.c_str());
    return failure;
}

std::string linkFailureText(int code)
{
    return "zelt-run: the generator link failed: " + platform::serial::errorText(static_cast<std::uint32_t>(code)) + "\n";
}

int linkFailure(int code)
{
    std::fputs(linkFailureText(code).c_str(), stderr);
    return failure;
}

/// What was printed to standard output has to arrive: a full disk or a
/// closed output is an error, as in the standard tools.
int closeOutput(int status)
{
    if (const platform::Status closed = platform::closeStream(stdout); !closed) {
        std::fprintf(stderr, "zelt-run: cannot write the output: %s\n", closed.text().c_str());
        return status == passed ? failure : status;
    }
    return status;
}

/// Warns on standard error of each line whose steps' commands take longer on
/// the line than their dwell.
void warnSlowLines(const Timeline &t)
{
    for (const SlowLine &s : t.slowLines)
        std::fprintf(stderr, "zelt-run: warning: %s\n", slowLineText(s).c_str());
}

/// Checks against `model` when one is given, else against the generator on
/// the port; says which limits it used when no generator answered.
int check(DevIO &dio, const std::string &port, const std::string &text, bool havePort, const GeneratorModel *model)
{
    Printer quiet(nullptr, true);
    UI ui;
    ui.setRunDlg(&quiet);
    if (model == nullptr && havePort && !dio.readID() && dio.error != 0)
        return portFailure(dio, port);
    RunSession session(dio, ui);
    const bool againstGenerator = model == nullptr;
    const RunOutcome checked = session.checkOnly(text, model);
    if (againstGenerator && !session.model().found)
        std::fprintf(stderr,
                     "zelt-run: no generator answered: checked against the limits that hold with no generator (channel A up to %.0f Hz, "
                     "channel B up to %.0f Hz); --model, --clock-a and --clock-b give those of yours\n",
                     session.engine()->maxFreq[0], session.engine()->maxFreq[1]);
    if (!checked.testPassed)
        return programError;
    // The dry run finds what the check cannot (a goto to a label that is not
    // there): a program that would fail as it plays is not OK.
    TimelinePlanner planner;
    const Timeline planned = planner.plan(text, model != nullptr ? *model : session.model());
    if (!planned.error.empty()) {
        printLines(stderr, planned.error);
        return programError;
    }
    if (checked.totalTooLong) {
        std::printf("OK\nestimated run time: %s to count\n", FGen::tooLongText);
    } else if (checked.totalKnown) {
        char total[40];
        FGen::millis2HourStr(checked.totalMs / 1000, total, sizeof total);
        std::printf("OK\nestimated run time: %s\n", total);
    } else {
        std::printf("OK\nthe run time cannot be known in advance (cdwell, goto or repeat)\n");
    }
    // The check's own texts stay; the line's pace is told beside them.
    warnSlowLines(planned);
    return closeOutput(passed);
}

/// Puts the generator on `port` at rest, for one that a run cut short left playing.
int rest(DevIO &dio, const std::string &port)
{
    if (dio.restIfThere()) {
        std::fprintf(stderr, "zelt-run: the generator on %s is at rest\n", printable(port).c_str());
        return passed;
    }
    if (dio.error != 0)
        return portFailure(dio, port);
    std::fprintf(stderr, "zelt-run: no generator answered on %s\n", printable(port).c_str());
    return noGenerator;
}

/// Prints the steps of a dry run of `text` as CSV. A program that fails in
/// its run pass prints the steps up to the error, then the error, as a real
/// run would; one its check refuses prints the header alone, as --log writes.
int plan(const std::string &text, const GeneratorModel &model)
{
    TimelinePlanner planner;
    const Timeline t = planner.plan(text, model);
    if (!t.passed) {
        std::fputs((std::string(timelineCsvHeader) + "\n").c_str(), stdout);
        const int status = closeOutput(programError);
        printLines(stderr, t.error);
        return status;
    }
    const std::string csv = std::string(timelineCsvHeader) + "\n" + timelineCsvRows(t);
    std::fwrite(csv.data(), 1, csv.size(), stdout);
    if (t.error.empty()) { // a program that fails has its error to mend first
        warnSlowLines(t);
        if (t.lineMs > t.endMs)
            std::fprintf(stderr,
                         "zelt-run: the plan lasts %.3f s of program time and %.3f s on the line at 19200 baud\n",
                         t.endMs / 1000.0, t.lineMs / 1000.0);
    }
    const int status = closeOutput(t.error.empty() ? passed : programError);
    if (!t.error.empty())
        printLines(stderr, t.error);
    else if (t.cut != Timeline::Cut::none)
        std::fprintf(stderr, "zelt-run: the plan stops early: %s\n", cutReason(t).c_str());
    return status;
}

/// Where the run's signals and its end meet the runner's own thread.
struct RunEvents {
    std::mutex mu;
    std::condition_variable changed;
    bool ended = false;
    int signals = 0;     // stop signals received
    int firstSignal = 0; // the one that stopped the run
    int giveUps = 0;     // signals that gave up waiting for the output
    bool replugWait = false; // waiting for the port to come back: a signal ends that wait first
};

/// One run of zelt-run, from the stop signals to the exit status: the
/// runner's own printing around the run session.
class Play {
public:
    Play(DevIO &dio, const std::string &port, bool verbose, int logFd, const std::string &logPath, int waitReplugS)
        : dio(dio), port(port), verbose(verbose), logFd(logFd), logPath(logPath), waitReplugS(waitReplugS),
          session(dio, ui), display(maxDisplayBytes),
          // The log has a queue of its own: a reader who stops reading the
          // display never costs a row of it.
          log(logFd >= 0 ? std::make_unique<OutputQueue>(maxLogBytes) : nullptr),
          progress(platform::isTerminal(errFd)
                       ? std::make_unique<ProgressLine>(display, platform::terminalTakesControls(errFd))
                       : nullptr)
    {
        display.noteDrops(errFd, [](std::size_t n) {
            return "zelt-run: " + std::to_string(n) + " display lines were dropped: the output was not being read\n";
        });
    }

    /// Plays `text` until it ends or a stop signal comes: the exit status.
    int run(const std::string &text)
    {
        std::string error;
        if (!listen(error)) {
            std::fprintf(stderr, "zelt-run: %s\n", error.c_str());
            return failure;
        }
        // As the window's Run: ask for the generator first, and go on without
        // one. The signals are heard already: a Ctrl+C during the query counts.
        generatorFound = session.identify();
        const int identifyFailure = generatorFound                ? 0
                                    : session.portError() != 0   ? portFailure(dio, port)
                                    : session.queryError() != 0  ? linkFailure(session.queryError()) // as during the run
                                                                 : 0;
        const int signalledBefore = firstSignal();
        if (identifyFailure != 0 || signalledBefore != 0) {
            stopSignals.stopListening(); // before what its handler uses goes
            return identifyFailure != 0 ? identifyFailure : platform::StopSignals::exitStatus(signalledBefore);
        }
        if (!generatorFound)
            std::fprintf(stderr, "zelt-run: %s\n", firstLine(communicationErrorText).c_str());

        Printer printer(&display, false, progress.get());
        ui.setRunDlg(&printer);
        if (log)
            log->put(logFd, std::string(timelineCsvHeader) + "\n");
        session.start(text, orders());
#ifdef ZELT_TEST_HOOKS
        // A crash in the middle of the run, which nothing in the program sees.
        if (const char *ms = std::getenv("ZELT_TEST_ABORT_MS")) {
            std::thread([ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
                std::abort();
            }).detach();
        }
#endif
        waitForEnd();
        return finish(endStatus());
    }

private:
    /// Hears the stop signals: the first stops the run; a second, or one
    /// after the run, gives up on the display's reader, and one more on the log's.
    bool listen(std::string &error)
    {
        return stopSignals.listen(
            [this](int signal) {
                signalled = true;
                bool giveUpDisplay, giveUpLog;
                {
                    std::lock_guard<std::mutex> lock(events.mu);
                    if (events.firstSignal == 0)
                        events.firstSignal = signal;
                    ++events.signals;
                    // A second signal, or one after the run: nobody waits for the
                    // display's reader. The log's rows, which go to a file, are
                    // given up only when asked once more after that.
                    giveUpDisplay = events.signals > 1 || (events.ended && !events.replugWait);
                    if (giveUpDisplay)
                        ++events.giveUps;
                    giveUpLog = events.giveUps > 1;
                }
                events.changed.notify_all();
                if (giveUpDisplay)
                    display.abandon();
                if (giveUpLog && log)
                    log->abandon();
            },
            error);
    }

    int firstSignal()
    {
        std::lock_guard<std::mutex> lock(events.mu);
        return events.firstSignal;
    }

    /// What zelt-run asks of its run.
    RunOrders orders()
    {
        RunOrders o;
        // The log hears each step as its command goes out, through the log's
        // writer: the engine's thread never waits for the disk.
        if (log)
            o.stepSent = [queue = log.get(), fd = logFd](const PlayedStep &sent) { queue->put(fd, timelineCsvRow(sent)); };
        if (verbose)
            o.scheduling = [this](const std::string &got) { display.put(errFd, "zelt-run: scheduling: " + got + "\n"); };
        // Nobody is there to go on after a sleep: the run ends at rest.
        o.endOnSleep = true;
        o.note = [this](RunNote what, std::string text) {
            if (what == RunNote::awake && !verbose)
                return;
            if (!text.empty())
                text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
            display.put(errFd, "zelt-run: " + text + "\n");
        };
        return o;
    }

    /// Waits for the run's end, stopping it at each signal, with the
    /// progress line for a person at a terminal (scripts get none).
    void waitForEnd()
    {
        std::thread watcher([this] {
            session.join();
            {
                std::lock_guard<std::mutex> lock(events.mu);
                events.ended = true;
            }
            events.changed.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(events.mu);
            int heard = 0;
            for (;;) {
                auto news = [&] { return events.ended || events.signals != heard; };
                const bool woke = progress ? events.changed.wait_for(lock, std::chrono::milliseconds(250), news)
                                           : (events.changed.wait(lock, news), true);
                if (events.signals != heard) {
                    heard = events.signals;
                    session.stop(); // the engine sends the resting commands and ends
                }
                if (events.ended)
                    break;
                if (!woke) {
                    lock.unlock();
                    // The total comes from the run's own check, once its test pass is over.
                    const std::optional<RunOutcome> checked = session.checked();
                    const bool totalKnown = checked && checked->totalKnown && !checked->totalTooLong;
                    progress->show(progressLine(*session.log(), totalKnown, checked ? checked->totalMs : 0));
                    lock.lock();
                }
            }
        }
        watcher.join();
        if (progress)
            progress->clear();
    }

    /// The exit status of the run that has ended, with what the display says of it.
    int endStatus()
    {
        const int signal = firstSignal();
        // The run's own result decides: its engine asked the generator again,
        // and only what that query found was played.
        const RunOutcome outcome = session.outcome();
        const std::string late = lateStepsText(outcome.lateSteps, outcome.lateUs);
        if (!late.empty())
            display.put(errFd, "zelt-run: " + late + "\n");
        const std::string heldUp = heldUpTotalText(outcome.heldUps, outcome.heldUpUs);
        if (!heldUp.empty())
            display.put(errFd, "zelt-run: " + heldUp + "\n");
        if (outcome.linkError != 0) {
            display.put(errFd, linkFailureText(outcome.linkError));
            // A generator that kept its power plays its last step on: rest it
            // as soon as its adapter is back.
            if (waitReplugS > 0 && platform::serial::isGone(outcome.linkError))
                restWhenAdapterBack();
            return failure;
        }
        if (signal != 0)
            return platform::StopSignals::exitStatus(signal);
        if (session.endedBySleep()) {
            display.put(errFd, "zelt-run: the computer went to sleep: the run was ended, with the generator at rest\n");
            return slept;
        }
        if (outcome.programError)
            return programError;
        if (!outcome.generatorFound) {
            if (generatorFound) // said once only
                display.put(errFd, "zelt-run: " + firstLine(communicationErrorText) + "\n");
            return noGenerator;
        }
        return passed;
    }

    void restWhenAdapterBack()
    {
        if (!dio.adapter.empty())
            display.put(errFd, "zelt-run: waiting up to " + std::to_string(waitReplugS) + " s for " + printable(port) +
                                   " to come back, to put the generator at rest\n");
        {
            std::lock_guard<std::mutex> lock(events.mu);
            events.replugWait = true;
        }
        const ReplugEnd end = restWhenBack(port, dio.adapter, waitReplugS * 1000, signalled);
        {
            std::lock_guard<std::mutex> lock(events.mu);
            events.replugWait = false;
        }
        display.put(errFd, "zelt-run: " + replugEndText(end, printable(port)) + "\n");
    }

    /// The generator is at rest. The lines still queued go out while their
    /// reader takes them; a stop signal now, or a second one before, gives
    /// up on them. What could not be written turns a pass into a failure.
    int finish(int status)
    {
        const bool logWritten = !log || log->drain();
        const bool displayWritten = display.drain();
        stopSignals.stopListening(); // before what its handler uses goes
        std::string report;
        if (log) {
            const std::string where = "zelt-run: cannot write the log " + printable(logPath) + ": ";
            if (const platform::Status e = log->error(logFd); !e)
                report += where + e.text() + "\n";
            if (log->unreported() != 0)
                report += where + std::to_string(log->unreported()) + " rows were lost\n";
            if (!report.empty() && status == passed)
                status = failure;
        }
        if (display.unreported() != 0)
            report += "zelt-run: " + std::to_string(display.unreported()) +
                      " display lines were dropped: the output was not being read\n";
        const platform::Status outError = display.error(outFd);
        if (!outError && !platform::readerGone(outError)) { // a reader that has gone is no fault
            report += "zelt-run: cannot write the output: " + outError.text() + "\n";
            if (status == passed)
                status = failure;
        }
        std::fputs(report.c_str(), stderr);
        if (!logWritten || !displayWritten) {
            // A writer may be stuck on a reader that never reads: end without it.
            std::fflush(stderr);
            std::_Exit(status);
        }
        return status;
    }

    DevIO &dio;
    const std::string &port;
    const bool verbose;
    const int logFd;
    const std::string &logPath;
    const int waitReplugS;
    // Before any thread starts, so that every thread leaves the signals to it.
    platform::StopSignals stopSignals;
    UI ui;
    RunSession session;
    OutputQueue display;
    std::unique_ptr<OutputQueue> log;
    /// For a person at a terminal; scripts get none.
    std::unique_ptr<ProgressLine> progress;
    RunEvents events;
    std::atomic<bool> signalled{false}; // ends a wait for the port to come back
    bool generatorFound = false;
};

/// Plays `text` until it ends or a stop signal comes. Writes the steps sent
/// to `logFd` when it is open, and says what went wrong with the log there.
int play(DevIO &dio, const std::string &port, const std::string &text, bool verbose, int logFd,
         const std::string &logPath, int waitReplugS)
{
    Play p(dio, port, verbose, logFd, logPath, waitReplugS);
    return p.run(text);
}

/// The command line, read with getopt_long.
struct Options {
    std::string serve; // [ADDRESS:]PORT
    bool haveServe = false;
    std::string allow;
    bool haveAllow = false;
    int idleS = 600;
    bool vxi11 = true;
    std::string port;
    bool havePort = false;
    bool checkOnly = false;
    bool planOnly = false;
    bool verbose = false;
    std::string logPath;
    bool haveLog = false;
    std::string file;
    char digits[3] = {0, 0, 0}; // model, clock A, clock B
    int waitReplugS = 0;
    bool restOnly = false;
};

int argumentError(const std::string &what)
{
    // The mistake and where the options are told, not the whole help: the
    // mistake stays in view in a small console.
    std::fprintf(stderr, "zelt-run: %s\nTry 'zelt-run --help' for the options.\n", printable(what).c_str());
    return failure;
}

/// Reads the command line into `o`; -1 when the run may go on, else the exit status.
int parseArguments(int argc, char **argv, Options &o)
{
    enum {
        optPort = 1000,
        optCheck,
        optPlan,
        optModel,
        optClockA,
        optClockB,
        optLog,
        optVersion,
        optWaitReplug,
        optServe,
        optAllow,
        optIdle,
        optNoVxi11,
        optRest
    };
    static const option longOptions[] = {
        {"port", required_argument, nullptr, optPort},     {"check", no_argument, nullptr, optCheck},
        {"plan", no_argument, nullptr, optPlan},           {"model", required_argument, nullptr, optModel},
        {"clock-a", required_argument, nullptr, optClockA}, {"clock-b", required_argument, nullptr, optClockB},
        {"log", required_argument, nullptr, optLog},       {"verbose", no_argument, nullptr, 'v'},
        {"wait-replug", required_argument, nullptr, optWaitReplug},
        {"serve", required_argument, nullptr, optServe},   {"allow", required_argument, nullptr, optAllow},
        {"idle", required_argument, nullptr, optIdle},     {"no-vxi11", no_argument, nullptr, optNoVxi11},
        {"rest", no_argument, nullptr, optRest},
        {"help", no_argument, nullptr, 'h'},               {"version", no_argument, nullptr, optVersion},
        {nullptr, 0, nullptr, 0}};
    std::map<int, bool> seen;
    opterr = 0; // the errors are said here, in the program's own words
    optind = 1;
    for (;;) {
        int which = -1;
        const int c = getopt_long(argc, argv, ":vh", longOptions, &which);
        if (c == -1)
            break;
        const std::string given = argv[optind - 1];
        if (c == '?')
            return argumentError("unexpected argument: " + given);
        if (c == ':')
            return argumentError(given + " needs a value");
        const std::string name = which >= 0 ? std::string("--") + longOptions[which].name : given;
        if (seen[c])
            return argumentError(name + " is given twice");
        seen[c] = true;
        switch (c) {
        case optPort:
            o.port = optarg;
            o.havePort = true;
            break;
        case optModel:
        case optClockA:
        case optClockB: {
            const bool isModel = c == optModel;
            const char low = isModel ? '1' : '0', high = isModel ? '4' : '2';
            if (std::strlen(optarg) != 1 || optarg[0] < low || optarg[0] > high)
                return argumentError(name + (isModel ? " takes a model digit from 1 to 4"
                                                     : " takes a clock digit from 0 to 2"));
            o.digits[c - optModel] = optarg[0];
            break;
        }
        case optCheck: o.checkOnly = true; break;
        case optRest: o.restOnly = true; break;
        case optPlan: o.planOnly = true; break;
        case optLog:
            o.logPath = optarg;
            o.haveLog = true;
            break;
        case 'v': o.verbose = true; break;
        case optWaitReplug: {
            char *end = nullptr;
            const long s = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || s < 1 || s > 86400)
                return argumentError("--wait-replug takes seconds from 1 to 86400");
            o.waitReplugS = static_cast<int>(s);
            break;
        }
        case optServe:
            o.serve = optarg;
            o.haveServe = true;
            break;
        case optAllow:
            o.allow = optarg;
            o.haveAllow = true;
            break;
        case optIdle: {
            char *end = nullptr;
            const long s = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || s < 1 || s > 86400)
                return argumentError("--idle takes seconds from 1 to 86400");
            o.idleS = static_cast<int>(s);
            break;
        }
        case optNoVxi11:
            o.vxi11 = false;
            break;
        case optVersion:
            std::printf("zelt-run %s\n", ZELT_VERSION);
            return closeOutput(passed);
        case 'h':
            std::fputs(usage().c_str(), stdout);
            std::printf("\nSCPI commands (--serve), in their long or short form (the capitals), in any case:\n%s",
                        ScpiInstrument::commandList().c_str());
            return closeOutput(passed);
        default: return argumentError("unexpected argument: " + given);
        }
    }
    if (o.restOnly) {
        if (optind < argc)
            return argumentError(std::string("unexpected argument: ") + argv[optind] + " (--rest plays no program)");
        if (o.haveServe || o.checkOnly || o.planOnly || o.haveLog || o.waitReplugS != 0 || o.verbose ||
            o.haveAllow || seen[optIdle] || seen[optNoVxi11])
            return argumentError("--rest goes with --port alone");
        return -1;
    }
    if (o.haveServe) {
        if (optind < argc)
            return argumentError(std::string("unexpected argument: ") + argv[optind] +
                                 " (--serve takes its programs from its clients)");
        return -1;
    }
    if (o.haveAllow || seen[optIdle] || seen[optNoVxi11])
        return argumentError("--allow, --idle and --no-vxi11 go with --serve");

    if (optind >= argc)
        return argumentError("no program file given");
    if (optind + 1 < argc)
        return argumentError(std::string("unexpected argument: ") + argv[optind + 1]);
    o.file = argv[optind];
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    BuiltInGenerator::install(); // --port emulator
    // Arguments in UTF-8 on every system, so that any file name opens.
    std::vector<std::string> args = platform::utf8Arguments(argc, argv);
    std::vector<char *> argp;
    for (std::string &a : args)
        argp.push_back(&a[0]);
    argp.push_back(nullptr);
    Options o;
    const int parsed = parseArguments(argc, argp.data(), o);
    if (parsed >= 0)
        return parsed;
    const bool someDigits = o.digits[0] != 0 || o.digits[1] != 0 || o.digits[2] != 0;
    if (someDigits && (!(o.checkOnly || o.planOnly) || o.digits[0] == 0 || o.digits[1] == 0 || o.digits[2] == 0))
        return argumentError("--model, --clock-a and --clock-b go together, with --check or --plan");
    if ((o.checkOnly && o.planOnly) || (o.planOnly && o.havePort) || ((o.checkOnly || o.planOnly) && o.haveLog))
        return argumentError("--plan goes without --check, --port and --log, and --check without --log");
    if (o.haveServe && (o.checkOnly || o.planOnly || o.haveLog || o.waitReplugS != 0 || o.verbose))
        return argumentError("--serve goes without --check, --plan, --log, --wait-replug and -v");
    if (o.havePort && o.port.empty()) {
        std::fprintf(stderr, "zelt-run: the port name given with --port is empty\n");
        return failure;
    }
    std::string text, error;
    if (!o.haveServe && !o.restOnly && !readProgramFile(o.file, text, error)) {
        std::fprintf(stderr, "zelt-run: %s\n", printable(error).c_str());
        return failure;
    }
    if (o.planOnly) {
        // The limits of the generator the window assumes before any run.
        return plan(text, someDigits ? GeneratorModel::fromDigits(o.digits[0], o.digits[1], o.digits[2])
                                     : GeneratorModel::fromDigits('2', '1', '0'));
    }
    // The settings file the window beside this program keeps.
    const std::string settings = settingsFile(platform::executableDir(), platform::UserFolders::from().settings, false);
    if (!o.havePort) {
        std::string cfgError;
        o.havePort = readConfigValue(settings, "port", o.port, cfgError) && !o.port.empty();
        if (!cfgError.empty())
            std::fprintf(stderr, "zelt-run: the settings file cannot be read: %s\n", printable(cfgError).c_str());
    }

    DevIO dio;
    if (o.havePort)
        dio.setPort(o.port.c_str());
    if (o.haveServe)
        return serveScpi(dio, ServeRequest{o.serve, o.allow, o.idleS, o.vxi11});
    if (o.restOnly && o.havePort)
        return rest(dio, o.port);
    if (o.checkOnly) {
        const GeneratorModel model = GeneratorModel::fromDigits(o.digits[0], o.digits[1], o.digits[2]);
        return check(dio, o.port, text, o.havePort, someDigits ? &model : nullptr);
    }
    if (!o.havePort) {
        std::fprintf(stderr, "zelt-run: no port: give --port NAME, or set \"port\" in %s\n",
                     printable(settings).c_str());
        return failure;
    }
    int logFd = -1;
    if (o.haveLog) {
        const std::string logShown = printable(o.logPath);
        if (const platform::Status opened = platform::openForWriting(o.logPath, logFd); !opened) {
            std::fprintf(stderr, "zelt-run: cannot write the log %s: %s\n", logShown.c_str(), opened.text().c_str());
            return failure;
        }
        // Compared before anything is cut: the log must never take the program's place.
        if (platform::openedIs(logFd, o.file)) {
            platform::closeFile(logFd);
            std::fprintf(stderr, "zelt-run: the log %s is the program file itself: choose another name for the log\n",
                         logShown.c_str());
            return failure;
        }
        if (const platform::Status emptied = platform::truncateOpened(logFd); !emptied) {
            std::fprintf(stderr, "zelt-run: cannot write the log %s: %s\n", logShown.c_str(), emptied.text().c_str());
            platform::closeFile(logFd);
            return failure;
        }
    }
    int status = play(dio, o.port, text, o.verbose, logFd, o.logPath, o.waitReplugS);
    if (logFd >= 0 && !platform::closeFile(logFd)) {
        std::fprintf(stderr, "zelt-run: cannot write the log %s: %s\n", printable(o.logPath).c_str(),
                     std::strerror(errno));
        if (status == passed)
            status = failure;
    }
    // The generator is at rest: a signal that dumps core now does so.
    if (status > 128 && platform::StopSignals::dumpsCore(status - 128)) {
        std::fflush(nullptr);
        platform::StopSignals::endAsSignalled(status - 128);
    }
    return status;
}

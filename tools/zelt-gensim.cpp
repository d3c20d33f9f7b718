// zelt-gensim: a two-channel frequency generator on a pseudo-terminal, for
// trying programs and testing the link without hardware.

#include "emulator/GenSim.h"
#include "platform/Emulators.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/StopSignals.h"
#include "Version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace {

// The defaults named here are not set in main(), which leaves those fields of GenSimOptions alone
// unless their option is given, so a changed default has to be repeated in this text.
const char usage[] =
    "usage: zelt-gensim [--model D] [--clock-a D] [--clock-b D]\n"
    "                   [--silent | --short | --bad-prefix] [--slow MS] [--link PATH]\n"
    "                   [--no-pace] [--socket PATH]\n"
    "\n"
    "Emulates the generator on a pseudo-terminal. The first line printed is the\n"
    "port to open; then one line per command received. Ends on Ctrl+C.\n"
    "  --model D     model digit of the identity reply (default 2)\n"
    "  --clock-a D   channel A clock digit (default 1)\n"
    "  --clock-b D   channel B clock digit (default 0)\n"
    "  --silent      never answer the identity query\n"
    "  --short       answer it with 10 bytes only\n"
    "  --bad-prefix  answer it with a wrong prefix\n"
    "  --slow MS     answer it after MS milliseconds\n"
    "  --no-pace     take each byte at once, instead of at the pace of a line at\n"
    "                19200 baud (1,920 bytes a second)\n"
    "It announces its port in $XDG_RUNTIME_DIR/zelt (or /tmp/zelt-UID), where\n"
    "Zelt's port dialog finds it, until it ends.\n"
    "  --link PATH   also make PATH a symbolic link to the port; PATH must not\n"
    "                exist, and the link is removed at the end\n"
    "  --socket PATH answer on a Unix socket made at PATH, which a virtual\n"
    "                machine's serial port connects to, instead of a\n"
    "                pseudo-terminal (not announced); PATH must not exist\n";

// Stores the character itself, not its value: "2" gives '2'. Null, "" and "12" are refused, and
// *out is then left as it was.
bool digitArg(const char *s, char *out)
{
    if (s == nullptr || std::strlen(s) != 1 || s[0] < '0' || s[0] > '9')
        return false;
    *out = s[0];
    return true;
}

// The whole text has to be a decimal number: "250" gives 250, while "250ms" stops strtol at the m
// and is refused. *out is written on success only.
bool msArg(const char *s, int *out)
{
    // strtol would read an empty text as 0 with `end` on the terminator, which the test below
    // would let through.
    if (s == nullptr || *s == '\0')
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left from earlier would refuse
    // a good number.
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // The upper bound, ten minutes, also keeps the cast to int below from losing anything.
    if (errno != 0 || *end != '\0' || v < 0 || v > 600000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

/// What was printed has to arrive: a full disk or a closed output is an error.
int closeOutput()
{
    const platform::Status closed = platform::closeStream(stdout);
    if (closed)
        return 0;
    std::fprintf(stderr, "zelt-gensim: cannot write the output: %s\n", closed.text().c_str());
    return 2;
}

// Returns the status for main() to return. Failures after the options are read give 1 instead,
// without the usage.
int fail(const char *what)
{
    std::fprintf(stderr, "zelt-gensim: %s\n\n%s", what, usage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    GenSimOptions opt;
    opt.keepLog = false; // a session may last for hours
    std::string link;
    // Numbered from 1000 to stay clear of the characters getopt_long returns itself: 'h', '?' and
    // ':'.
    enum { optModel = 1000, optClockA, optClockB, optSilent, optShort, optBadPrefix, optSlow, optLink, optVersion, optNoPace, optSocket };
    static const option longOptions[] = {
        {"model", required_argument, nullptr, optModel},    {"clock-a", required_argument, nullptr, optClockA},
        {"clock-b", required_argument, nullptr, optClockB}, {"silent", no_argument, nullptr, optSilent},
        {"short", no_argument, nullptr, optShort},          {"bad-prefix", no_argument, nullptr, optBadPrefix},
        {"slow", required_argument, nullptr, optSlow},      {"link", required_argument, nullptr, optLink},
        {"version", no_argument, nullptr, optVersion},      {"help", no_argument, nullptr, 'h'},
        {"no-pace", no_argument, nullptr, optNoPace},       {"socket", required_argument, nullptr, optSocket},
        {nullptr, 0, nullptr, 0}};
    // Holds the value of each option met so far; a second insert of the same one fails, which is
    // how a repeat is found.
    std::set<int> seen;
    bool replyChosen = false;
    opterr = 0; // the errors are said here, in the program's own words
    for (;;) {
        // getopt_long sets this for long options only, so it is reset each round and stays -1 for
        // -h.
        int which = -1;
        // The leading colon makes a missing value come back as ':' instead of '?', so that the two
        // get different messages.
        const int c = getopt_long(argc, argv, ":h", longOptions, &which);
        if (c == -1)
            break;
        const std::string given = argv[optind - 1];
        if (c == '?')
            return fail(("unexpected argument: " + given).c_str());
        if (c == ':')
            return fail((given + " needs a value").c_str());
        // After "--model 3", `given` is the value 3, so a long option's name is taken from the
        // table.
        const std::string name = which >= 0 ? std::string("--") + longOptions[which].name : given;
        if (!seen.insert(c).second)
            return fail((name + " is given twice").c_str());
        switch (c) {
        case optModel:
        case optClockA:
        case optClockB:
            if (!digitArg(optarg, c == optModel ? &opt.model : c == optClockA ? &opt.clockA : &opt.clockB))
                return fail((name + " takes one digit").c_str());
            break;
        case optSilent:
        case optShort:
        case optBadPrefix:
            // `seen` cannot catch this, since the three options have different values.
            if (replyChosen)
                return fail("--silent, --short and --bad-prefix go one at a time");
            replyChosen = true;
            opt.reply = c == optSilent  ? GenSimOptions::Reply::silent
                        : c == optShort ? GenSimOptions::Reply::shortReply
                                        : GenSimOptions::Reply::badPrefix;
            break;
        case optSlow:
            if (!msArg(optarg, &opt.slowMs))
                return fail("--slow takes milliseconds from 0 to 600000");
            break;
        case optNoPace:
            opt.paced = false;
            break;
        case optLink:
            // "--link=" gives an empty value, which further down would pass for no link asked for.
            if (*optarg == '\0')
                return fail("--link takes a path");
            link = optarg;
            break;
        case optSocket:
            if (*optarg == '\0')
                return fail("--socket takes a path");
            opt.socketPath = optarg;
            break;
        case optVersion:
            std::printf("zelt-gensim %s\n", ZELT_VERSION);
            return closeOutput();
        case 'h':
            std::fputs(usage, stdout);
            return closeOutput();
        default:
            return fail(("unexpected argument: " + given).c_str());
        }
    }
    // getopt_long leaves arguments that are not options from optind on, and this program takes
    // none.
    if (optind < argc)
        return fail((std::string("unexpected argument: ") + argv[optind]).c_str());

    // Before the emulator's thread starts, so that it leaves the signals to this one.
    platform::StopSignals stopSignals;
    std::mutex stopMu;
    std::condition_variable stopped;
    // Guarded by stopMu. The flag keeps a signal that comes during the start-up, before main()
    // waits for it.
    bool stopAsked = false;
    std::string listenError;
    if (!stopSignals.listen(
            [&](int) {
                std::lock_guard<std::mutex> lock(stopMu);
                stopAsked = true;
                stopped.notify_all();
            },
            listenError)) {
        std::fprintf(stderr, "zelt-gensim: %s\n", listenError.c_str());
        return 1;
    }

    GenSim sim(opt);
    std::mutex outMu;
    // Set before start(), so that the first command already has its listener.
    sim.setOnCommand([&outMu](const GenCommand &c) {
        std::lock_guard<std::mutex> lock(outMu);
        std::printf("%s\n", GenSim::format(c).c_str());
        // Into a pipe or a file stdout is buffered in blocks, and a reader would get the commands
        // late.
        std::fflush(stdout);
    });
    std::string err;
    if (!sim.start(err)) {
        std::fprintf(stderr, "zelt-gensim: %s\n", err.c_str());
        return 1;
    }
    // Held until the path is out, so that it is the first line whatever comes in.
    std::unique_lock<std::mutex> firstLine(outMu);
    if (!link.empty()) {
        // Never replace what is there: it may be the user's own file or link.
        if (const platform::Status made = platform::makeSymlink(sim.path(), link); !made) {
            std::fprintf(stderr, "zelt-gensim: cannot make the link %s: %s%s\n", link.c_str(), made.text().c_str(),
                         made.code() == EEXIST ? " (remove it, or choose another path)" : "");
            // A command's callback may be waiting for outMu: it has to get through before the
            // emulator is stopped, or the two could wait on each other.
            firstLine.unlock();
            sim.stop();
            return 1;
        }
    }
    // The port dialog offers the emulators it finds announced; a socket is
    // no port of this computer's.
    platform::EmulatorInfo me;
    me.pid = platform::currentProcessId();
    me.port = sim.path();
    me.model = opt.model;
    // The file to remove at the end; empty with --socket, and then nothing is removed.
    const std::string announcement =
        opt.socketPath.empty() ? platform::announceEmulator(platform::UserFolders::from().runtime, me) : std::string();
    // Printed after the link and the announcement, so whoever reads this line can already use the
    // link.
    std::printf("%s\n", sim.path().c_str());
    std::fflush(stdout);
    firstLine.unlock();

    {
        std::unique_lock<std::mutex> lock(stopMu);
        // The condition returns at once when the signal came earlier, and sleeps on after a wakeup
        // without one.
        stopped.wait(lock, [&] { return stopAsked; });
    }
    // The listener uses stopMu, stopped and stopAsked by reference, so it ends before they go.
    stopSignals.stopListening();
    sim.stop();
    if (!announcement.empty())
        std::remove(announcement.c_str());
    // Removed only while it still points to this port: something else may have been put at that
    // path during the session.
    if (!link.empty() && platform::symlinkTarget(link) == sim.path())
        std::remove(link.c_str());
    // A stop signal is the normal end here, so it gives 0 whichever signal it was.
    return 0;
}

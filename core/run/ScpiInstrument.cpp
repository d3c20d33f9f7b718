#include "run/ScpiInstrument.h"

#include "files/ProgramFile.h"
#include "run/Timeline.h"

#include <cstdio>

using scpi::matches;

ScpiInstrument::ScpiInstrument(DevIO &link, std::string version) : link(link), version(std::move(version))
{
    ui.setRunDlg(&display);
    runUi.setRunDlg(&display);
    model = GeneratorModel::fromDigits('2', '1', '0');
}

ScpiInstrument::~ScpiInstrument()
{
    abort();
}

std::size_t ScpiInstrument::maxProgram()
{
    return maxProgramBytes;
}

void ScpiInstrument::identify()
{
    generatorFound = link.readID();
    if (generatorFound)
        model = link.model();
    link.close(); // the port is free between runs
}

void ScpiInstrument::noteEnd()
{
    if (endNoted || !session || session->state() != RunSession::State::ended)
        return;
    endNoted = true;
    // How the run ended, as zelt-run's exit status tells it: a client
    // that reads only *OPC? learns it from the error queue.
    const RunOutcome o = session->outcome();
    if (o.linkError != 0)
        error(-240, "Hardware error; the generator link failed: " +
                        platform::serial::errorText(static_cast<std::uint32_t>(o.linkError)));
    else if (session->endedBySleep())
        error(-200, "Execution error; the computer went to sleep: the run was ended, with the generator at rest");
    else if (!o.programError && !o.generatorFound)
        error(-241, std::string("Hardware missing; no generator answered on ") + link.port + ": nothing was played");
}

void ScpiInstrument::error(int code, const std::string &text)
{
    if (errors.size() >= errorQueueSize) {
        errors.back() = "-350,\"Queue overflow\"";
        return;
    }
    // An answer is one line: a line break inside would shift every later answer.
    std::string line = text;
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    errors.push_back(std::to_string(code) + "," + scpi::quoted(line));
}

void ScpiInstrument::abort()
{
    std::lock_guard<std::mutex> lock(mu);
    if (session) {
        session->stop();
        session->join();
    }
}

bool ScpiInstrument::runOn()
{
    std::lock_guard<std::mutex> lock(mu);
    return session && session->state() != RunSession::State::ended;
}

std::string ScpiInstrument::execute(const scpi::Message &m)
{
    if (m.error != 0) {
        error(m.error, m.errorText);
        return std::string();
    }
    std::string out;
    units(m, 0, std::string(), out);
    return out;
}

void ScpiInstrument::units(const scpi::Message &m, std::size_t from, std::string answers, std::string &out)
{
    for (std::size_t i = from; i < m.units.size(); ++i) {
        const scpi::Unit &u = m.units[i];
        const bool opc = matches(u.header, "*OPC"), wai = matches(u.header, "*WAI");
        if ((opc || wai) && u.query == opc && u.args.empty() && runOn()) {
            pending = Pending{m, i, std::move(answers)};
            return;
        }
        const std::string a = unit(u);
        if (!a.empty())
            answers += (answers.empty() ? "" : ";") + a;
    }
    out = answers.empty() ? answers : answers + "\n";
}

std::optional<std::string> ScpiInstrument::resume()
{
    if (!pending || runOn())
        return std::nullopt;
    Pending p = std::move(*pending);
    pending.reset();
    {
        std::lock_guard<std::mutex> lock(mu);
        if (session)
            session->join(); // it has ended: these are its last few instructions
    }
    // The unit that waited, now that the run is over.
    const std::string a = unit(p.message.units[p.from]);
    if (!a.empty())
        p.answers += (p.answers.empty() ? "" : ";") + a;
    std::string out;
    units(p.message, p.from + 1, std::move(p.answers), out);
    if (pending)
        return std::nullopt;
    return out;
}

std::string ScpiInstrument::stateText()
{
    if (!session)
        return "IDLE";
    switch (session->state()) {
    case RunSession::State::idle: return "IDLE";
    case RunSession::State::running: return "RUNNING";
    case RunSession::State::paused: return "PAUSED";
    case RunSession::State::held: return "HELD";
    case RunSession::State::ended: break;
    }
    const RunOutcome o = session->outcome();
    return o.programError || o.linkError != 0 ? "ERROR" : "STOPPED";
}

RunOutcome ScpiInstrument::checkProgram()
{
    // Against the generator last found: the link may be a run's just now.
    RunSession check(link, ui);
    return check.checkOnly(program, &model);
}

namespace {

std::string seconds(std::int64_t ms)
{
    char s[40];
    std::snprintf(s, sizeof s, "%.3f", static_cast<double>(ms) / 1000.0);
    return s;
}

std::string number(double v)
{
    char s[40];
    std::snprintf(s, sizeof s, "%.6g", v);
    return s;
}

/// The engine's error, in one line, with its program line.
std::string programErrorText(const RunOutcome &o)
{
    std::string text = o.error;
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return o.errorLine != 0 ? "line " + std::to_string(o.errorLine) + ": " + text : text;
}

} // namespace

// The commands, as --help and the manual list them: each row's forms (a
// header, its query or its setting form, and whether that form takes
// parameters), what carries it out, and its words.
// clang-format off
const ScpiInstrument::Command ScpiInstrument::commands[] = {
    {{{"*IDN", true, false}}, &ScpiInstrument::identity,
     "*IDN?", "Zelt,<generator model or none>,<port>,<version>",
     ".B *IDN?\nZelt,<generator model or none>,<port>,<version>"},
    {{{"*RST", false, false}}, &ScpiInstrument::resetAll,
     "*RST", "stop any run and put the generator at rest",
     ".B *RST\nStop any run and put the generator at rest."},
    {{{"*CLS", false, false}}, &ScpiInstrument::clearStatus,
     "*CLS", "empty the error queue",
     ".B *CLS\nEmpty the error queue."},
    {{{"*OPC", true, false}, {"*WAI", false, false}}, &ScpiInstrument::operationComplete,
     "*OPC? *WAI", "wait for the run to end (*OPC? then answers 1)",
     ".BR *OPC? \" and \" *WAI\nWait for the run to end;\n.B *OPC?\nthen answers 1. The rest of the line waits with them; the server goes on\n"
     "serving, and a stop signal ends the run and the server at once."},
    {{{"SYSTem:ERRor", true, false}, {"SYSTem:ERRor:NEXT", true, false}}, &ScpiInstrument::nextError,
     "SYSTem:ERRor?", "the oldest error: <code>,\"<text>\"; 0,\"No error\" when none",
     ".B SYSTem:ERRor?\nThe oldest error, as \\-113,\"Undefined header\"; 0,\"No error\" when there is none."},
    {{{"PROGram:DATA", false, true}}, &ScpiInstrument::takeProgram,
     "PROGram:DATA <block>", "the program, as #<n><length><bytes>, 16 MiB at most",
     ".BI PROGram:DATA \" block\"\nThe program.\n.B PROGram:DATA?\nreads it back as a block."},
    {{{"PROGram:DATA", true, false}}, &ScpiInstrument::giveProgram,
     "PROGram:DATA?", "the program, as a block", nullptr},
    {{{"PROGram:CHECk", true, false}}, &ScpiInstrument::checkAnswer,
     "PROGram:CHECk?", "<1 or 0>,<expected seconds or -1>,\"<OK or the error>\"",
     ".B PROGram:CHECk?\n<1 or 0>,<expected seconds, or \\-1 when not known>,\"<OK, or the error with its line>\""},
    {{{"PROGram:PLAN", true, false}}, &ScpiInstrument::planAnswer,
     "PROGram:PLAN?", "the plan, as a block of the CSV that --plan prints",
     ".B PROGram:PLAN?\nThe plan, as a block of the CSV that\n.B \\-\\-plan\nprints."},
    {{{"INITiate", false, false}, {"INITiate:IMMediate", false, false}, {"RUN", false, false}}, &ScpiInstrument::initiate,
     "INITiate | RUN", "start the run",
     ".BR INITiate \" or \" RUN\nStart the run."},
    {{{"ABORt", false, false}, {"STOP", false, false}}, &ScpiInstrument::abortRun,
     "ABORt | STOP", "stop the run",
     ".BR ABORt \" or \" STOP\nStop the run; the generator is put at rest."},
    {{{"PAUSe", false, false}}, &ScpiInstrument::pauseRun,
     "PAUSe HOLD SKIP", "as the window's buttons",
     ".BR PAUSe \", \" HOLD \", \" SKIP \", \" CONTinue\nAs the window's buttons;\n.B CONTinue\ngoes on after a Pause or a Hold."},
    {{{"HOLD", false, false}}, &ScpiInstrument::holdRun, nullptr, nullptr, nullptr},
    {{{"SKIP", false, false}}, &ScpiInstrument::skipStep, nullptr, nullptr, nullptr},
    {{{"CONTinue", false, false}}, &ScpiInstrument::continueRun,
     "CONTinue", "go on after a Pause or a Hold", nullptr},
    {{{"STATus:RUN", true, false}}, &ScpiInstrument::runState,
     "STATus:RUN?", "IDLE, RUNNING, PAUSED, HELD, STOPPED or ERROR",
     ".B STATus:RUN?\nIDLE, RUNNING, PAUSED, HELD, STOPPED or ERROR."},
    {{{"FETCh:STEP", true, false}}, &ScpiInstrument::fetchStep,
     "FETCh:STEP?", "<line>,<program s>,<A Hz>,<A duty %>,<B Hz>,<B duty %>",
     ".B FETCh:STEP?\n<line>,<program seconds>,<A Hz>,<A duty %>,<B Hz>,<B duty %> of the step being played."},
    {{{"FETCh:TIME", true, false}}, &ScpiInstrument::fetchTime,
     "FETCh:TIME?", "<played s>,<remaining s, or -1 when not known>",
     ".B FETCh:TIME?\n<seconds played>,<seconds left, or \\-1 when not known>"},
    {{{"FETCh:LOG", true, false}}, &ScpiInstrument::fetchLog,
     "FETCh:LOG?", "the steps played so far, as a block of CSV",
     ".B FETCh:LOG?\nThe steps played so far, as a block of the CSV of\n.BR \\-\\-log ."},
    {{{"SYSTem:PORT", false, true}, {"SYSTem:PORT", true, false}}, &ScpiInstrument::portCommand,
     "SYSTem:PORT \"<name>\"", "the generator's port; SYSTem:PORT? reads it",
     ".BI SYSTem:PORT \" \\(dqname\\(dq\"\nThe generator's port, not while a run is on;\n.B SYSTem:PORT?\nreads it."},
    {{{"SYSTem:GENerator", true, false}}, &ScpiInstrument::generatorAnswer,
     "SYSTem:GENerator?", "<model>,<number>,<clock A>,<clock B> of the generator last found, or none",
     ".B SYSTem:GENerator?\n<model>,<number>,<clock A>,<clock B> of the generator last found, or none."},
};
// clang-format on

std::string ScpiInstrument::commandList()
{
    std::string list;
    char line[200];
    for (const Command &c : commands) {
        if (c.usage == nullptr)
            continue; // on the line of the row before
        std::snprintf(line, sizeof line, "  %-22s %s\n", c.usage, c.help);
        list += line;
    }
    return list;
}

std::string ScpiInstrument::manualCommands()
{
    std::string text;
    for (const Command &c : commands)
        if (c.manual != nullptr)
            text += std::string(".TP\n") + c.manual + "\n";
    return text;
}

std::string ScpiInstrument::unit(const scpi::Unit &u)
{
    noteEnd();
    for (const Command &c : commands)
        for (const Form &f : c.forms) {
            if (f.header == nullptr || !matches(u.header, f.header))
                continue;
            if (f.query != u.query)
                continue;
            if (!f.parameters && !u.args.empty()) {
                error(-108, "Parameter not allowed");
                return "";
            }
            return (this->*c.run)(u);
        }
    // Also a header known in its other form only: the one sent is no command.
    error(-113, "Undefined header");
    return "";
}

bool ScpiInstrument::playing() const
{
    return session && session->state() != RunSession::State::ended;
}

std::string ScpiInstrument::identity(const scpi::Unit &)
{
    return "Zelt," + (generatorFound ? std::string(model.devName) + " model " + std::to_string(model.device) : "none") +
           "," + std::string(link.port[0] != '\0' ? link.port : "none") + "," + version;
}

std::string ScpiInstrument::resetAll(const scpi::Unit &)
{
    const bool wasRunning = playing();
    abort();
    if (!wasRunning)
        link.restIfThere();
    return "";
}

std::string ScpiInstrument::clearStatus(const scpi::Unit &)
{
    errors.clear();
    return "";
}

std::string ScpiInstrument::operationComplete(const scpi::Unit &u)
{
    return u.query ? "1" : ""; // no run is on: execute() waits for one that is
}

std::string ScpiInstrument::nextError(const scpi::Unit &)
{
    if (errors.empty())
        return "0,\"No error\"";
    const std::string e = errors.front();
    errors.pop_front();
    return e;
}

std::string ScpiInstrument::takeProgram(const scpi::Unit &u)
{
    if (!u.hasBlock || u.extraAfterBlock) {
        error(u.hasBlock ? -161 : -109, u.hasBlock ? "Invalid block data" : "Missing parameter");
        return "";
    }
    std::string data = u.block, text, why;
    if (!programText(data, "the program", text, why)) {
        error(-224, "Illegal parameter value; " + why);
        return "";
    }
    program.swap(text);
    return "";
}

std::string ScpiInstrument::giveProgram(const scpi::Unit &)
{
    return scpi::block(program);
}

std::string ScpiInstrument::checkAnswer(const scpi::Unit &)
{
    const RunOutcome o = checkProgram();
    if (!o.testPassed)
        return "0,-1," + scpi::quoted(programErrorText(o));
    const bool known = o.totalKnown && !o.totalTooLong;
    return "1," + (known ? seconds(o.totalMs) : std::string("-1")) + "," +
           scpi::quoted(known ? "OK" : "OK; the run time cannot be known in advance");
}

std::string ScpiInstrument::planAnswer(const scpi::Unit &)
{
    TimelinePlanner planner;
    const Timeline t = planner.plan(program, model);
    if (!t.passed) {
        error(-200, "Execution error; " + t.error);
        return scpi::block("");
    }
    return scpi::block(std::string(timelineCsvHeader) + "\n" + timelineCsvRows(t));
}

std::string ScpiInstrument::initiate(const scpi::Unit &)
{
    if (playing()) {
        error(-213, "Init ignored; a run is on");
        return "";
    }
    if (const std::string why = busy ? busy() : std::string(); !why.empty()) {
        error(-213, "Init ignored; " + why);
        return "";
    }
    auto next = std::make_unique<RunSession>(link, runUi);
    generatorFound = next->identify();
    if (generatorFound)
        model = next->model();
    if (next->portError() != 0) {
        // Nothing could be sent: no run, as zelt-run plays none.
        error(-240, std::string("Hardware error; cannot open the port ") + link.port + ": " +
                        platform::serial::errorText(static_cast<std::uint32_t>(next->portError())));
        return "";
    }
    endNoted = false;
    RunOrders orders;
    orders.logKeep = logKeep;
    orders.stepSent = stepSent;
    orders.endOnSleep = true; // nobody may be there to go on after a sleep
    if (runFn) {
        orders.ended = [fn = runFn](const RunOutcome &) { fn(false); };
        runFn(true);
    }
    next->start(program, std::move(orders));
    std::lock_guard<std::mutex> lock(mu);
    session = std::move(next);
    return "";
}

std::string ScpiInstrument::abortRun(const scpi::Unit &)
{
    abort();
    return "";
}

bool ScpiInstrument::runIsOn()
{
    if (playing())
        return true;
    error(-200, "Execution error; no run is on");
    return false;
}

std::string ScpiInstrument::pauseRun(const scpi::Unit &)
{
    if (!runIsOn())
        return "";
    if (session->state() == RunSession::State::running)
        session->togglePause();
    else if (session->state() == RunSession::State::held)
        error(-221, "Settings conflict; the run holds: CONTinue first");
    return "";
}

std::string ScpiInstrument::holdRun(const scpi::Unit &)
{
    if (!runIsOn())
        return "";
    if (session->state() == RunSession::State::running)
        session->toggleHold();
    else if (session->state() == RunSession::State::paused)
        error(-221, "Settings conflict; the run is paused: CONTinue first");
    return "";
}

std::string ScpiInstrument::skipStep(const scpi::Unit &)
{
    if (runIsOn())
        session->toggleSkip();
    return "";
}

std::string ScpiInstrument::continueRun(const scpi::Unit &)
{
    if (!runIsOn())
        return "";
    if (session->state() == RunSession::State::paused)
        session->resume();
    else if (session->state() == RunSession::State::held)
        session->toggleHold();
    return "";
}

std::string ScpiInstrument::runState(const scpi::Unit &)
{
    return stateText();
}

std::string ScpiInstrument::fetchStep(const scpi::Unit &)
{
    const RunLog *log = session ? session->log() : nullptr;
    if (log == nullptr)
        return "0,0.000,0,0,0,0";
    const PlayedStep last = log->last(), a = log->lastOf(0), b = log->lastOf(1);
    return std::to_string(last.line) + "," + seconds(log->programMs(session->paused())) + "," + number(a.frequency) +
           "," + number(a.duty) + "," + number(b.heldLow ? 0 : b.frequency) + "," + number(b.duty);
}

std::string ScpiInstrument::fetchTime(const scpi::Unit &)
{
    const RunLog *log = session ? session->log() : nullptr;
    const std::int64_t played = log != nullptr ? log->programMs(session->paused()) : 0;
    const std::optional<RunOutcome> c = session ? session->checked() : std::nullopt;
    const bool known = c && c->totalKnown && !c->totalTooLong;
    return seconds(played) + "," + (known ? seconds(std::max<std::int64_t>(0, c->totalMs - played)) : "-1");
}

std::string ScpiInstrument::fetchLog(const scpi::Unit &)
{
    const RunLog *log = session ? session->log() : nullptr;
    return scpi::block(log != nullptr ? log->csv() : std::string(timelineCsvHeader) + "\n");
}

std::string ScpiInstrument::portCommand(const scpi::Unit &u)
{
    if (u.query)
        return scpi::quoted(link.port);
    std::string name;
    if (!scpi::stringParameter(u.args, name) || name.empty()) {
        error(-109, "Missing parameter; SYSTem:PORT \"name\"");
        return "";
    }
    if (playing()) {
        error(-221, "Settings conflict; a run is on");
        return "";
    }
    const std::string previous = link.port;
    const GeneratorModel previousModel = model;
    const bool previousFound = generatorFound;
    link.setPort(name.c_str());
    identify();
    if (link.error != 0) {
        // A port that cannot be opened is not taken: the next run goes to the one before.
        error(-200, "Execution error; cannot open the port " + name + ": " + platform::serial::errorText(link.error));
        link.setPort(previous.c_str());
        link.error = 0;
        model = previousModel;
        generatorFound = previousFound;
        return "";
    }
    if (!generatorFound)
        model = GeneratorModel::fromDigits('2', '1', '0');
    return "";
}

std::string ScpiInstrument::generatorAnswer(const scpi::Unit &)
{
    if (!generatorFound)
        return "none";
    return std::string(model.devName) + "," + std::to_string(model.device) + "," + std::to_string(model.X) + "," +
           std::to_string(model.x);
}

#include "run/ScpiInstrument.h"

#include "files/ProgramFile.h"
#include "run/Timeline.h"

#include <cstdio>

using scpi::matches;

const char ScpiInstrument::commandTable[] =
    "  *IDN?                  Zelt,<generator model or none>,<port>,<version>\n"
    "  *RST                   stop any run and put the generator at rest\n"
    "  *CLS                   empty the error queue\n"
    "  *OPC? *WAI             wait for the run to end (*OPC? then answers 1)\n"
    "  SYSTem:ERRor?          the oldest error: <code>,\"<text>\"; 0,\"No error\" when none\n"
    "  PROGram:DATA <block>   the program, as #<n><length><bytes>, 16 MiB at most\n"
    "  PROGram:DATA?          the program, as a block\n"
    "  PROGram:CHECk?         <1 or 0>,<expected seconds or -1>,\"<OK or the error>\"\n"
    "  PROGram:PLAN?          the plan, as a block of the CSV that --plan prints\n"
    "  INITiate | RUN         start the run\n"
    "  ABORt | STOP           stop the run\n"
    "  PAUSe HOLD SKIP        as the window's buttons\n"
    "  CONTinue               go on after a Pause or a Hold\n"
    "  STATus:RUN?            IDLE, RUNNING, PAUSED, HELD, STOPPED or ERROR\n"
    "  FETCh:STEP?            <line>,<program s>,<A Hz>,<A duty %>,<B Hz>,<B duty %>\n"
    "  FETCh:TIME?            <played s>,<remaining s, or -1 when not known>\n"
    "  FETCh:LOG?             the steps played so far, as a block of CSV\n"
    "  SYSTem:PORT \"<name>\"   the generator's port; SYSTem:PORT? reads it\n"
    "  SYSTem:GENerator?      <model>,<number>,<clock A>,<clock B> of the generator last found, or none\n";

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

std::string ScpiInstrument::unit(const scpi::Unit &u)
{
    noteEnd();
    const std::string &h = u.header;
    const bool running = session && session->state() != RunSession::State::ended;
    auto noArgs = [&] {
        if (u.args.empty())
            return true;
        error(-108, "Parameter not allowed");
        return false;
    };
    auto asked = [&](bool query) {
        if (u.query == query)
            return true;
        error(-113, "Undefined header");
        return false;
    };

    if (matches(h, "*IDN")) {
        if (!asked(true) || !noArgs())
            return "";
        return "Zelt," + (generatorFound ? std::string(model.devName) + " model " + std::to_string(model.device) : "none") +
               "," + std::string(link.port[0] != '\0' ? link.port : "none") + "," + version;
    }
    if (matches(h, "*RST")) {
        if (!asked(false) || !noArgs())
            return "";
        const bool wasRunning = running;
        abort();
        if (!wasRunning)
            link.restIfThere();
        return "";
    }
    if (matches(h, "*CLS")) {
        if (asked(false) && noArgs())
            errors.clear();
        return "";
    }
    if (matches(h, "*OPC") || matches(h, "*WAI")) {
        const bool opc = matches(h, "*OPC");
        if (!asked(opc) || !noArgs())
            return "";
        return opc ? "1" : ""; // no run is on: execute() waits for one that is
    }
    if (matches(h, "SYSTem:ERRor") || matches(h, "SYSTem:ERRor:NEXT")) {
        if (!asked(true) || !noArgs())
            return "";
        if (errors.empty())
            return "0,\"No error\"";
        const std::string e = errors.front();
        errors.pop_front();
        return e;
    }
    if (matches(h, "PROGram:DATA")) {
        if (u.query)
            return noArgs() ? scpi::block(program) : "";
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
    if (matches(h, "PROGram:CHECk")) {
        if (!asked(true) || !noArgs())
            return "";
        const RunOutcome o = checkProgram();
        if (!o.testPassed)
            return "0,-1," + scpi::quoted(programErrorText(o));
        const bool known = o.totalKnown && !o.totalTooLong;
        return "1," + (known ? seconds(o.totalMs) : std::string("-1")) + "," +
               scpi::quoted(known ? "OK" : "OK; the run time cannot be known in advance");
    }
    if (matches(h, "PROGram:PLAN")) {
        if (!asked(true) || !noArgs())
            return "";
        TimelinePlanner planner;
        const Timeline t = planner.plan(program, model);
        if (!t.passed) {
            error(-200, "Execution error; " + t.error);
            return scpi::block("");
        }
        return scpi::block(std::string(timelineCsvHeader) + "\n" + timelineCsvRows(t));
    }
    if (matches(h, "INITiate") || matches(h, "INITiate:IMMediate") || matches(h, "RUN")) {
        if (!asked(false) || !noArgs())
            return "";
        if (running) {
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
        next->logSteps(logKeep, stepSent);
        next->endOnSleep(true); // nobody may be there to go on after a sleep
        if (runFn) {
            next->onEnd([fn = runFn](const RunOutcome &) { fn(false); });
            runFn(true);
        }
        next->start(program);
        std::lock_guard<std::mutex> lock(mu);
        session = std::move(next);
        return "";
    }
    if (matches(h, "ABORt") || matches(h, "STOP")) {
        if (asked(false) && noArgs())
            abort();
        return "";
    }
    if (matches(h, "PAUSe") || matches(h, "HOLD") || matches(h, "SKIP") || matches(h, "CONTinue")) {
        if (!asked(false) || !noArgs())
            return "";
        if (!running) {
            error(-200, "Execution error; no run is on");
            return "";
        }
        const RunSession::State s = session->state();
        if (matches(h, "PAUSe")) {
            if (s == RunSession::State::running)
                session->togglePause();
            else if (s == RunSession::State::held)
                error(-221, "Settings conflict; the run holds: CONTinue first");
        } else if (matches(h, "HOLD")) {
            if (s == RunSession::State::running)
                session->toggleHold();
            else if (s == RunSession::State::paused)
                error(-221, "Settings conflict; the run is paused: CONTinue first");
        } else if (matches(h, "SKIP")) {
            session->toggleSkip();
        } else if (s == RunSession::State::paused) {
            session->resume();
        } else if (s == RunSession::State::held) {
            session->toggleHold();
        }
        return "";
    }
    if (matches(h, "STATus:RUN")) {
        return asked(true) && noArgs() ? stateText() : "";
    }
    if (matches(h, "FETCh:STEP")) {
        if (!asked(true) || !noArgs())
            return "";
        const RunLog *log = session ? session->log() : nullptr;
        if (log == nullptr)
            return "0,0.000,0,0,0,0";
        const PlayedStep last = log->last(), a = log->lastOf(0), b = log->lastOf(1);
        return std::to_string(last.line) + "," + seconds(log->programMs(session->paused())) + "," +
               number(a.frequency) + "," + number(a.duty) + "," + number(b.heldLow ? 0 : b.frequency) + "," +
               number(b.duty);
    }
    if (matches(h, "FETCh:TIME")) {
        if (!asked(true) || !noArgs())
            return "";
        const RunLog *log = session ? session->log() : nullptr;
        const std::int64_t played = log != nullptr ? log->programMs(session->paused()) : 0;
        const std::optional<RunOutcome> c = session ? session->checked() : std::nullopt;
        const bool known = c && c->totalKnown && !c->totalTooLong;
        return seconds(played) + "," + (known ? seconds(std::max<std::int64_t>(0, c->totalMs - played)) : "-1");
    }
    if (matches(h, "FETCh:LOG")) {
        if (!asked(true) || !noArgs())
            return "";
        const RunLog *log = session ? session->log() : nullptr;
        return scpi::block(log != nullptr ? log->csv() : std::string(timelineCsvHeader) + "\n");
    }
    if (matches(h, "SYSTem:PORT")) {
        if (u.query)
            return noArgs() ? scpi::quoted(link.port) : "";
        std::string name;
        if (!scpi::stringParameter(u.args, name) || name.empty()) {
            error(-109, "Missing parameter; SYSTem:PORT \"name\"");
            return "";
        }
        if (running) {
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
            error(-200, "Execution error; cannot open the port " + name + ": " +
                            platform::serial::errorText(link.error));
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
    if (matches(h, "SYSTem:GENerator")) {
        if (!asked(true) || !noArgs())
            return "";
        if (!generatorFound)
            return "none";
        return std::string(model.devName) + "," + std::to_string(model.device) + "," + std::to_string(model.X) + "," +
               std::to_string(model.x);
    }
    error(-113, "Undefined header");
    return "";
}

/*
 * Carries out SCPI messages for several clients against one generator, one program and one run.
 * execute() makes the sender `current`, and units() hands each unit to unit(), which looks it up
 * in the command table and calls the member named there; answers are joined with ';' into one
 * line. A *OPC? or *WAI met during a run parks the rest of the message in the client, and resume()
 * takes it up once the run has ended. Errors, event registers and enables are kept per client; the
 * program, model, session and controller are shared. `mu` is held where the session is replaced,
 * stopped or joined.
 */
#include "run/ScpiInstrument.h"

#include "files/ProgramFile.h"
#include "run/Timeline.h"

#include <cmath>
#include <cstdio>

using scpi::matches;

ScpiInstrument::ScpiInstrument(DevIO &link, std::string version) : link(link), version(std::move(version))
{
    ui.setRunDlg(&display);
    runUi.setRunDlg(&display);
    // Checks and plans need a model before any generator has answered.
    model = GeneratorModel::fromDigits('2', '1', '0');
    ownClient = std::make_unique<Client>(*this);
}

// With three runs begun and the third still on, runNoted starts at 2, so noteEnd() tells this
// client how the third ends; with none on it starts at 3 and nothing is told.
ScpiInstrument::Client::Client(ScpiInstrument &instrument) : instrument(instrument)
{
    // A run that is on when it comes will be its to hear of; those before are not.
    runNoted = instrument.runs - (instrument.playing() ? 1 : 0);
    // Marks what is on now as seen; with the events wiped right after, only later changes count
    // for this client.
    instrument.latch(*this);
    operationEvent = questionableEvent = 0;
}

// Leaves no pointer to a client that is gone. When it had control, the next client to change
// something can take it.
ScpiInstrument::Client::~Client()
{
    if (instrument.controller == this)
        instrument.controller = nullptr;
    if (instrument.current == this)
        instrument.current = nullptr;
}

ScpiInstrument::~ScpiInstrument()
{
    // The run's thread must have ended before the members it shows itself through are destroyed.
    abort();
}

std::size_t ScpiInstrument::maxProgram()
{
    return maxProgramBytes;
}

// The model changes only when a generator answers, so a failure here leaves the one found last in
// place.
void ScpiInstrument::identify()
{
    generatorFound = link.readID();
    if (generatorFound)
        model = link.model();
    link.close(); // the port is free between runs
}

// Queues the error of a run that ended badly, once for each client: runNoted lags behind `runs`
// until this client has been served. Only the latest session can be asked, so with runNoted at 1
// and `runs` at 3 it is the third run's end that is told.
void ScpiInstrument::noteEnd()
{
    if (current == nullptr || current->runNoted >= runs || !session || session->state() != RunSession::State::ended)
        return;
    current->runNoted = runs;
    // How the run ended, as zelt-run's exit status tells it: a client
    // that reads only *OPC? learns it from the error queue.
    const RunOutcome o = session->outcome();
    // The first cause that fits is the one queued: a failed link goes before a sleep, and a
    // missing generator counts only when the program itself had no error.
    if (o.linkError != 0)
        error(-240, "Hardware error; the generator link failed: " +
                        platform::serial::errorText(static_cast<std::uint32_t>(o.linkError)));
    else if (session->endedBySleep())
        error(-200, "Execution error; the computer went to sleep: the run was ended, with the generator at rest");
    else if (!o.programError && !o.generatorFound)
        error(-241, std::string("Hardware missing; no generator answered on ") + link.port + ": nothing was played");
}

// Goes to the client being served; with none, the error is dropped. The event bit is set even when
// the queue is full, so -113 raises the command error bit and -222 the execution one whatever
// becomes of their texts.
void ScpiInstrument::error(int code, const std::string &text)
{
    if (current == nullptr)
        return;
    // The event bit of the error's class: command, execution, device or query.
    if (code <= -100 && code > -200)
        current->esr |= esrCommandError;
    else if (code <= -200 && code > -300)
        current->esr |= esrExecutionError;
    else if (code <= -300 && code > -400 && code != -350)
        current->esr |= esrDeviceError;
    else if (code <= -400 && code > -500)
        current->esr |= esrQueryError;
    std::deque<std::string> &errors = current->errors;
    // A full queue keeps its oldest errors: the newest entry gives way to the overflow mark, and
    // further errors just write that mark again.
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

// The session stays after its end, so that its state, outcome and log can still be read. `mu` is
// held while join() waits for the engine's thread, so what that thread calls at the end of a run
// must not take `mu`, through runOn() for instance, or both would wait for ever.
void ScpiInstrument::abort()
{
    std::lock_guard<std::mutex> lock(mu);
    if (session) {
        session->stop();
        session->join();
    }
}

// Takes `mu`, which is not recursive: code that already holds it must not call this.
bool ScpiInstrument::runOn()
{
    std::lock_guard<std::mutex> lock(mu);
    return session && session->state() != RunSession::State::ended;
}

// An empty return means either that nothing in the message had an answer or that it now waits for
// the run; client.pending tells the two apart.
std::string ScpiInstrument::execute(Client &client, const scpi::Message &m)
{
    current = &client;
    // Comes first, so that a run that ended since the last message is reported ahead of this
    // message's own errors.
    poll(client);
    std::string out;
    if (m.error != 0)
        error(m.error, m.errorText);
    else
        units(m, 0, std::string(), out);
    latch(client);
    current = nullptr;
    return out;
}

void ScpiInstrument::cancelWait(Client &client)
{
    client.pending.reset();
    client.opcArmed = false;
}

void ScpiInstrument::latch(Client &client)
{
    // Conditions that came on since it last looked are events (SCPI's
    // positive transitions); those that went off are not.
    const std::uint16_t operation = operationNow(), questionable = questionableNow();
    // With running seen before and running plus paused now, only the paused bit becomes an event.
    // Storing the present conditions as seen, without those gone off, lets the next pause count
    // again.
    client.operationEvent |= operation & ~client.operationSeen;
    client.questionableEvent |= questionable & ~client.questionableSeen;
    client.operationSeen = operation;
    client.questionableSeen = questionable;
}

// Brings a client up to date on a run's end, new conditions and an armed *OPC, with or without a
// message of its own. The previous `current` is put back because statusByte() comes here in the
// middle of a command.
void ScpiInstrument::poll(Client &client)
{
    Client *const was = current;
    current = &client;
    noteEnd();
    latch(client);
    if (client.opcArmed && !playing()) {
        client.esr |= esrOperationComplete;
        client.opcArmed = false;
    }
    current = was;
}

std::uint8_t ScpiInstrument::statusByte(Client &client)
{
    poll(client);
    std::uint8_t stb = 0;
    if (!client.errors.empty())
        stb |= stbErrorQueued;
    if ((client.questionableEvent & client.questionableEnable) != 0)
        stb |= stbQuestionable;
    // An answer counts as waiting once an earlier unit of the same message has given one, though
    // the line is not complete yet.
    if (client.unread || (current == &client && answersSoFar != nullptr && !answersSoFar->empty()))
        stb |= stbMessageAvailable;
    if ((client.esr & client.ese) != 0)
        stb |= stbEventSummary;
    if ((client.operationEvent & client.operationEnable) != 0)
        stb |= stbOperation;
    // Last, since it looks at the bits set above. With *ESE 32 and *SRE 32, an undefined header
    // gives 4 for the queued error, 32 for the event and 64 for the request: 100.
    if ((stb & client.sre) != 0)
        stb |= stbServiceRequest;
    return stb;
}

// Paused and held come on top of running: a paused run reads 16384 + 256 = 16640.
std::uint16_t ScpiInstrument::operationNow()
{
    if (!session)
        return 0;
    switch (session->state()) {
    case RunSession::State::running: return operRunning;
    case RunSession::State::paused: return operRunning | operPaused;
    case RunSession::State::held: return operRunning | operHeld;
    case RunSession::State::idle:
    case RunSession::State::ended: break;
    }
    return 0;
}

// Late steps and a failed link are taken from the outcome of an ended run, and they stay on until
// the next run replaces its session, even if a generator has answered since.
std::uint16_t ScpiInstrument::questionableNow()
{
    std::uint16_t q = generatorFound ? 0 : quesNoGenerator;
    if (session && session->state() == RunSession::State::ended) {
        const RunOutcome o = session->outcome();
        if (o.lateSteps > 0)
            q |= quesTime;
        if (o.linkError != 0)
            q |= quesNoGenerator;
    }
    return q;
}

bool ScpiInstrument::takeControl(Client &client)
{
    if (controller == nullptr)
        controller = &client;
    return controller == &client;
}

bool ScpiInstrument::releaseControl(Client &client)
{
    if (controller != &client)
        return false;
    controller = nullptr;
    return true;
}

// error() writes to `current`, so the client is put there for the one call and the previous one
// restored.
void ScpiInstrument::report(Client &client, int code, const std::string &text)
{
    Client *const was = current;
    current = &client;
    error(code, text);
    current = was;
}

bool ScpiInstrument::inControl()
{
    if (controller == nullptr)
        controller = current; // the first to change anything takes control
    if (controller == current)
        return true;
    error(-200, "Execution error; another client is in control");
    return false;
}

// Starts at unit `from` with the answers already gathered, so that resume() can go on in the
// middle of a message. A message that comes to wait leaves `out` as it was.
void ScpiInstrument::units(const scpi::Message &m, std::size_t from, std::string answers, std::string &out)
{
    for (std::size_t i = from; i < m.units.size(); ++i) {
        const scpi::Unit &u = m.units[i];
        const bool opc = matches(u.header, "*OPC"), wai = matches(u.header, "*WAI");
        // `u.query == opc` picks *OPC? and *WAI: a plain *OPC only arms the event bit and goes to
        // unit() like the rest. One with arguments also goes there, to be refused.
        if ((opc || wai) && u.query == opc && u.args.empty() && runOn()) {
            current->pending = Pending{m, i, std::move(answers)};
            answersSoFar = nullptr;
            return;
        }
        answersSoFar = &answers;
        const std::string a = unit(u);
        latch(*current); // a condition that a unit began and the next ended is an event too
        if (!a.empty())
            answers += (answers.empty() ? "" : ";") + a;
    }
    // It points at a string of this call, so it must not outlive it.
    answersSoFar = nullptr;
    // Answers "1" and "0" leave as "1;0" and a newline; without an answer not even the newline is
    // sent.
    out = answers.empty() ? answers : answers + "\n";
}

// Gives nothing when the client has no message waiting or the run is still on. For
// "INIT;*OPC?;FETC:TIME?" the wait is at unit 1: its "1" is added first, then units() goes on from
// unit 2 and the whole line is returned.
std::optional<std::string> ScpiInstrument::resume(Client &client)
{
    if (!client.pending || runOn())
        return std::nullopt;
    // Moved out first, as the rest of the message may start another run and wait again, which
    // fills `pending` anew.
    Pending p = std::move(*client.pending);
    client.pending.reset();
    current = &client;
    // Queues an error of the ended run before a SYSTem:ERRor? later in the same message reads the
    // queue.
    poll(client);
    {
        std::lock_guard<std::mutex> lock(mu);
        if (session)
            session->join(); // it has ended: these are its last few instructions
    }
    // The unit that waited, now that the run is over.
    answersSoFar = &p.answers;
    const std::string a = unit(p.message.units[p.from]);
    answersSoFar = nullptr;
    if (!a.empty())
        p.answers += (p.answers.empty() ? "" : ";") + a;
    std::string out;
    units(p.message, p.from + 1, std::move(p.answers), out);
    latch(client);
    current = nullptr;
    // Waiting again: the answers so far are in the new `pending`, not in `out`.
    if (client.pending)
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
    // STOPPED covers a run that came to its end as well as one that was aborted; ERROR is a fault
    // of the program or of the link.
    const RunOutcome o = session->outcome();
    return o.programError || o.linkError != 0 ? "ERROR" : "STOPPED";
}

// The check has a session of its own that is not put in `session`, so the last run's outcome and
// log stay readable.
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

// Six significant digits and no trailing zeros: 50 gives "50", 1000000 gives "1e+06".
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
    {{{"*RST", false, false, true}}, &ScpiInstrument::resetAll,
     "*RST", "stop any run and put the generator at rest",
     ".B *RST\nStop any run and put the generator at rest."},
    {{{"*CLS", false, false}}, &ScpiInstrument::clearStatus,
     "*CLS", "empty the error queue and the event registers",
     ".B *CLS\nEmpty the error queue and the event registers, and forget a\n.BR *OPC ."},
    {{{"*ESR", true, false}}, &ScpiInstrument::eventStatus,
     "*ESR?", "the standard event status register, read and cleared",
     ".B *ESR?\nThe standard event status register, read and cleared: 1 operation complete\n"
     "(after\n.BR *OPC ),\n4 query error, 8 device error, 16 execution error, 32 command error."},
    {{{"*ESE", false, true}, {"*ESE", true, false}}, &ScpiInstrument::eventEnable,
     "*ESE <n>", "the events that set the status byte's 32; *ESE? reads",
     ".BI *ESE \" n\"\nThe events that set the status byte's event summary (32);\n.B *ESE?\nreads it."},
    {{{"*STB", true, false}}, &ScpiInstrument::statusByteAnswer,
     "*STB?", "the status byte",
     ".B *STB?\nThe status byte: 4 an error is queued, 8 a questionable event is enabled,\n"
     "16 an answer waits to be read, 32 an enabled standard event, 64 a request for\n"
     "service (any of these that\n.B *SRE\nenables), 128 an operation event is enabled."},
    {{{"*SRE", false, true}, {"*SRE", true, false}}, &ScpiInstrument::serviceEnable,
     "*SRE <n>", "the status byte's bits that request service",
     ".BI *SRE \" n\"\nThe status byte's bits that request service;\n.B *SRE?\nreads it."},
    {{{"*OPC", false, false}}, &ScpiInstrument::armOperationComplete,
     "*OPC", "set the event register's 1 when the run has ended",
     ".B *OPC\nSet the standard event register's 1 when the run has ended (at once when\nnone is on)."},
    {{{"*TST", true, false}}, &ScpiInstrument::selfTest,
     "*TST?", "0 when the generator answers, else 1",
     ".B *TST?\n0 when the generator answers (or a run is on), else 1."},
    {{{"*OPC", true, false}, {"*WAI", false, false}}, &ScpiInstrument::operationComplete,
     "*OPC? *WAI", "wait for the run to end (*OPC? then answers 1)",
     ".BR *OPC? \" and \" *WAI\nWait for the run to end;\n.B *OPC?\nthen answers 1. The rest of the line waits with them; the server goes on\n"
     "serving, and a stop signal ends the run and the server at once."},
    {{{"SYSTem:ERRor", true, false}, {"SYSTem:ERRor:NEXT", true, false}}, &ScpiInstrument::nextError,
     "SYSTem:ERRor?", "the oldest error: <code>,\"<text>\"; 0,\"No error\" when none",
     ".B SYSTem:ERRor?\nThe oldest error, as \\-113,\"Undefined header\"; 0,\"No error\" when there is none."},
    {{{"SYSTem:ERRor:COUNt", true, false}}, &ScpiInstrument::errorCount,
     "SYSTem:ERRor:COUNt?", "how many errors are queued",
     ".B SYSTem:ERRor:COUNt?\nHow many errors are queued."},
    {{{"SYSTem:ERRor:ALL", true, false}}, &ScpiInstrument::allErrors,
     "SYSTem:ERRor:ALL?", "all the errors queued, oldest first; empties the queue",
     ".B SYSTem:ERRor:ALL?\nAll the errors queued, oldest first, separated by commas; the queue is then empty."},
    {{{"SYSTem:VERSion", true, false}}, &ScpiInstrument::scpiVersion,
     "SYSTem:VERSion?", "the SCPI version: 1999.0",
     ".B SYSTem:VERSion?\nThe SCPI version: 1999.0."},
    {{{"PROGram:DATA", false, true, true}}, &ScpiInstrument::takeProgram,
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
    {{{"INITiate", false, false, true}, {"INITiate:IMMediate", false, false, true}, {"RUN", false, false, true}}, &ScpiInstrument::initiate,
     "INITiate | RUN", "start the run",
     ".BR INITiate \" or \" RUN\nStart the run."},
    {{{"ABORt", false, false}, {"STOP", false, false}}, &ScpiInstrument::abortRun,
     "ABORt | STOP", "stop the run",
     ".BR ABORt \" or \" STOP\nStop the run; the generator is put at rest. Taken from any client."},
    {{{"PAUSe", false, false, true}}, &ScpiInstrument::pauseRun,
     "PAUSe HOLD SKIP", "as the window's buttons",
     ".BR PAUSe \", \" HOLD \", \" SKIP \", \" CONTinue\nAs the window's buttons;\n.B CONTinue\ngoes on after a Pause or a Hold."},
    {{{"HOLD", false, false, true}}, &ScpiInstrument::holdRun, nullptr, nullptr, nullptr},
    {{{"SKIP", false, false, true}}, &ScpiInstrument::skipStep, nullptr, nullptr, nullptr},
    {{{"CONTinue", false, false, true}}, &ScpiInstrument::continueRun,
     "CONTinue", "go on after a Pause or a Hold", nullptr},
    {{{"STATus:RUN", true, false}}, &ScpiInstrument::runState,
     "STATus:RUN?", "IDLE, RUNNING, PAUSED, HELD, STOPPED or ERROR",
     ".B STATus:RUN?\nIDLE, RUNNING, PAUSED, HELD, STOPPED or ERROR."},
    {{{"STATus:OPERation", true, false}, {"STATus:OPERation:EVENt", true, false}}, &ScpiInstrument::operationEvent,
     "STAT:OPER?", "the operation events, read and cleared",
     ".B STATus:OPERation[:EVENt]?\nThe operation events, read and cleared: the conditions that came on since\n"
     "the last read. 256 the run is paused, 512 it holds, 16384 a program is running\n(also paused or held)."},
    {{{"STATus:OPERation:CONDition", true, false}}, &ScpiInstrument::operationCondition,
     "STAT:OPER:COND?", "the operation conditions now",
     ".B STATus:OPERation:CONDition?\nThe operation conditions now, with the same bits."},
    {{{"STATus:OPERation:ENABle", false, true}, {"STATus:OPERation:ENABle", true, false}}, &ScpiInstrument::operationEnable,
     "STAT:OPER:ENAB <n>", "the operation events that set the status byte's 128",
     ".BI STATus:OPERation:ENABle \" n\"\nThe operation events that set the status byte's 128; with\n.B ?\nreads them."},
    {{{"STATus:QUEStionable", true, false}, {"STATus:QUEStionable:EVENt", true, false}}, &ScpiInstrument::questionableEvent,
     "STAT:QUES?", "the questionable events, read and cleared",
     ".B STATus:QUEStionable[:EVENt]?\nThe questionable events, read and cleared: 4 the line fell late in the last\n"
     "run (its steps took longer on the line than their dwell), 512 the generator\ndoes not answer."},
    {{{"STATus:QUEStionable:CONDition", true, false}}, &ScpiInstrument::questionableCondition,
     "STAT:QUES:COND?", "the questionable conditions now",
     ".B STATus:QUEStionable:CONDition?\nThe questionable conditions now, with the same bits."},
    {{{"STATus:QUEStionable:ENABle", false, true}, {"STATus:QUEStionable:ENABle", true, false}}, &ScpiInstrument::questionableEnable,
     "STAT:QUES:ENAB <n>", "the questionable events that set the status byte's 8",
     ".BI STATus:QUEStionable:ENABle \" n\"\nThe questionable events that set the status byte's 8; with\n.B ?\nreads them."},
    {{{"STATus:PRESet", false, false}}, &ScpiInstrument::presetStatus,
     "STAT:PRES", "both enables 0: no such event sets the status byte",
     ".B STATus:PRESet\nNo operation or questionable event sets the status byte (both enables 0)."},
    {{{"FETCh:STEP", true, false}}, &ScpiInstrument::fetchStep,
     "FETCh:STEP?", "<line>,<program s>,<A Hz>,<A duty %>,<B Hz>,<B duty %>",
     ".B FETCh:STEP?\n<line>,<program seconds>,<A Hz>,<A duty %>,<B Hz>,<B duty %> of the step being played."},
    {{{"FETCh:TIME", true, false}}, &ScpiInstrument::fetchTime,
     "FETCh:TIME?", "<played s>,<remaining s, or -1 when not known>",
     ".B FETCh:TIME?\n<seconds played>,<seconds left, or \\-1 when not known>"},
    {{{"FETCh:LOG", true, false}}, &ScpiInstrument::fetchLog,
     "FETCh:LOG?", "the steps played so far, as a block of CSV",
     ".B FETCh:LOG?\nThe steps played so far, as a block of the CSV of\n.BR \\-\\-log ."},
    {{{"SYSTem:PORT", false, true, true}, {"SYSTem:PORT", true, false}}, &ScpiInstrument::portCommand,
     "SYSTem:PORT \"<name>\"", "the generator's port; SYSTem:PORT? reads it",
     ".BI SYSTem:PORT \" \\(dqname\\(dq\"\nThe generator's port, not while a run is on;\n.B SYSTem:PORT?\nreads it."},
    {{{"SYSTem:GENerator", true, false}}, &ScpiInstrument::generatorAnswer,
     "SYSTem:GENerator?", "<model>,<number>,<clock A>,<clock B> of the generator last found, or none",
     ".B SYSTem:GENerator?\n<model>,<number>,<clock A>,<clock B> of the generator last found, or none."},
    {{{"SYSTem:LOCK:REQuest", true, false}}, &ScpiInstrument::lockRequest,
     "SYSTem:LOCK:REQuest?", "take control: 1, or 0 when another client has it",
     ".B SYSTem:LOCK:REQuest?\nTake control of the program and the run: 1, or 0 when another client has it.\n"
     "The first client to change either takes control without asking, until it\ncloses or releases it."},
    {{{"SYSTem:LOCK:RELease", false, false}}, &ScpiInstrument::lockRelease,
     "SYSTem:LOCK:RELease", "give up control",
     ".B SYSTem:LOCK:RELease\nGive up control."},
    {{{"SYSTem:COMMunicate:TCPip:CONTrol", true, false}}, &ScpiInstrument::controlPortAnswer,
     "SYST:COMM:TCP:CONT?", "the port of the control connection, for device clear",
     ".B SYSTem:COMMunicate:TCPip:CONTrol?\nThe port of the control connection. A line\n.B DCL\n"
     "sent there clears this connection's input and a\n.B *OPC?\nor\n.B *WAI\n"
     "that waits (the run goes on), and is answered\n.BR DCL ."},
};
// clang-format on

std::string ScpiInstrument::commandList()
{
    std::string list;
    // Room for a row with its padding: snprintf cuts a longer one, its line break included.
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
    // Rows without a text here are covered by the text of a related row, as PROGram:DATA? is by
    // PROGram:DATA.
    for (const Command &c : commands)
        if (c.manual != nullptr)
            text += std::string(".TP\n") + c.manual + "\n";
    return text;
}

// Finds the first form that fits in both header and query mark, checks its arguments and its need
// for control, and calls the row's member. Forms left empty in a row have no header and are passed
// over.
std::string ScpiInstrument::unit(const scpi::Unit &u)
{
    noteEnd();
    for (const Command &c : commands)
        for (const Form &f : c.forms) {
            if (f.header == nullptr || !matches(u.header, f.header))
                continue;
            // Goes on rather than failing: the other form may be in a later row, as *OPC? is after
            // *OPC.
            if (f.query != u.query)
                continue;
            // Before the control test, so that a command with arguments it cannot have does not
            // take control. A form that wants parameters but got none goes on to its member, which
            // reports that itself.
            if (!f.parameters && !u.args.empty()) {
                error(-108, "Parameter not allowed");
                return "";
            }
            if (f.control && !inControl())
                return "";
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

std::string ScpiInstrument::generatorText() const
{
    return generatorFound ? std::string(model.devName) + " model " + std::to_string(model.device) : "none";
}

std::string ScpiInstrument::identity(const scpi::Unit &)
{
    return "Zelt," + generatorText() + "," + portText() + "," + version;
}

std::string ScpiInstrument::resetAll(const scpi::Unit &)
{
    // Asked before abort(), after which no run is on. A run that was stopped sends its resting
    // commands itself, so the link is asked for rest only when there was none. The program, the
    // status registers and the control stay as they are.
    const bool wasRunning = playing();
    abort();
    if (!wasRunning)
        link.restIfThere();
    return "";
}

// The enables stay, and so do the conditions marked as seen: one that is still on makes no new
// event until it has gone off and come back.
std::string ScpiInstrument::clearStatus(const scpi::Unit &)
{
    current->errors.clear();
    current->esr = 0;
    current->operationEvent = current->questionableEvent = 0;
    current->opcArmed = false;
    return "";
}

std::string ScpiInstrument::operationComplete(const scpi::Unit &u)
{
    return u.query ? "1" : ""; // no run is on: execute() waits for one that is
}

std::string ScpiInstrument::armOperationComplete(const scpi::Unit &)
{
    if (playing())
        current->opcArmed = true; // poll() sets it once the run has ended
    else
        current->esr |= esrOperationComplete;
    return "";
}

std::string ScpiInstrument::eventStatus(const scpi::Unit &)
{
    const unsigned v = current->esr;
    current->esr = 0;
    return std::to_string(v);
}

// Serves both the setting and the query of an enable register; on an error the register keeps its
// value.
std::string ScpiInstrument::enableRegister(const scpi::Unit &u, std::uint16_t &enable, unsigned max)
{
    if (u.query)
        return std::to_string(enable);
    if (u.args.empty()) {
        error(-109, "Missing parameter");
        return "";
    }
    double v = 0;
    if (!scpi::numberParameter(u.args, v)) {
        error(-104, "Data type error");
        return "";
    }
    // Rounded before the range test: with a maximum of 255, 255.4 is taken as 255 and 255.5 is
    // refused as 256.
    v = std::round(v);
    if (v < 0 || v > max) {
        error(-222, "Data out of range");
        return "";
    }
    enable = static_cast<std::uint16_t>(v);
    return "";
}

std::string ScpiInstrument::eventEnable(const scpi::Unit &u)
{
    // enableRegister() wants 16 bits, so it works on a copy; after an error or a query the copy is
    // unchanged and writing it back changes nothing.
    std::uint16_t v = current->ese;
    const std::string a = enableRegister(u, v, 255);
    current->ese = static_cast<std::uint8_t>(v);
    return a;
}

std::string ScpiInstrument::serviceEnable(const scpi::Unit &u)
{
    std::uint16_t v = current->sre;
    const std::string a = enableRegister(u, v, 255);
    current->sre = static_cast<std::uint8_t>(v & ~stbServiceRequest); // the request itself cannot request
    return a;
}

std::string ScpiInstrument::statusByteAnswer(const scpi::Unit &)
{
    return std::to_string(statusByte(*current));
}

std::string ScpiInstrument::selfTest(const scpi::Unit &)
{
    if (playing())
        return "0"; // the run speaks with it: a failing link would have ended it
    identify();
    if (generatorFound)
        return "0";
    error(-330, std::string("Self-test failed; no generator answered on ") + link.port);
    return "1";
}

std::string ScpiInstrument::scpiVersion(const scpi::Unit &)
{
    return "1999.0";
}

std::string ScpiInstrument::errorCount(const scpi::Unit &)
{
    return std::to_string(current->errors.size());
}

std::string ScpiInstrument::allErrors(const scpi::Unit &)
{
    std::deque<std::string> &errors = current->errors;
    if (errors.empty())
        return "0,\"No error\"";
    std::string all;
    for (const std::string &e : errors)
        all += (all.empty() ? "" : ",") + e;
    errors.clear();
    return all;
}

// One body for both event registers, chosen by the member pointer. It latches first, so a
// condition that came on since the last look is in the answer; one that merely stays on is not
// told again.
std::string ScpiInstrument::takeEvents(std::uint16_t Client::*event)
{
    latch(*current);
    const unsigned v = current->*event;
    current->*event = 0;
    return std::to_string(v);
}

std::string ScpiInstrument::operationEvent(const scpi::Unit &)
{
    return takeEvents(&Client::operationEvent);
}

std::string ScpiInstrument::operationCondition(const scpi::Unit &)
{
    return std::to_string(operationNow());
}

std::string ScpiInstrument::operationEnable(const scpi::Unit &u)
{
    return enableRegister(u, current->operationEnable, 32767);
}

std::string ScpiInstrument::questionableEvent(const scpi::Unit &)
{
    return takeEvents(&Client::questionableEvent);
}

std::string ScpiInstrument::questionableCondition(const scpi::Unit &)
{
    return std::to_string(questionableNow());
}

std::string ScpiInstrument::questionableEnable(const scpi::Unit &u)
{
    return enableRegister(u, current->questionableEnable, 32767);
}

// Events and conditions are kept; only their way into the status byte is closed.
std::string ScpiInstrument::presetStatus(const scpi::Unit &)
{
    current->operationEnable = current->questionableEnable = 0;
    return "";
}

std::string ScpiInstrument::lockRequest(const scpi::Unit &)
{
    return takeControl(*current) ? "1" : "0";
}

std::string ScpiInstrument::controlPortAnswer(const scpi::Unit &)
{
    // The count grows with each asking, so the client that asked last has the highest number.
    current->controlAsked = ++controlAsks;
    return std::to_string(controlPort);
}

std::string ScpiInstrument::lockRelease(const scpi::Unit &)
{
    // The result is ignored: a release by a client without control does nothing and is no error.
    releaseControl(*current);
    return "";
}

std::string ScpiInstrument::nextError(const scpi::Unit &)
{
    std::deque<std::string> &errors = current->errors;
    if (errors.empty())
        return "0,\"No error\"";
    const std::string e = errors.front();
    errors.pop_front();
    return e;
}

std::string ScpiInstrument::takeProgram(const scpi::Unit &u)
{
    // Exactly one block with nothing beside it is taken. No block at all is a missing parameter;
    // two blocks, or text next to one, are invalid block data.
    if (!u.hasBlock || u.extraAfterBlock) {
        error(u.hasBlock ? -161 : -109, u.hasBlock ? "Invalid block data" : "Missing parameter");
        return "";
    }
    std::string data = u.block, text, why;
    if (!programText(data, "the program", text, why)) {
        error(-224, "Illegal parameter value; " + why);
        return "";
    }
    // Only now is the program replaced; refused data leaves the former one in place.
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
    // A total that is too long counts as unknown: the check still passes, with -1 for the time. A
    // known one of 12500 ms gives 1,12.500,"OK".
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
        // An empty block, "#10", keeps the answer in its place in the line while the reason waits
        // in the error queue.
        return scpi::block("");
    }
    return scpi::block(std::string(timelineCsvHeader) + "\n" + timelineCsvRows(t));
}

// Nothing of the last run is given up until the new one has started: when the port cannot be
// opened, the old session stays with its log and outcome.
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
    // No answer does not stop the run: it may play with every command dropped, and noteEnd() has a
    // case for that.
    generatorFound = next->identify();
    if (generatorFound)
        model = next->model();
    if (next->portError() != 0) {
        // Nothing could be sent: no run, as zelt-run plays none.
        error(-240, std::string("Hardware error; cannot open the port ") + link.port + ": " +
                        platform::serial::errorText(static_cast<std::uint32_t>(next->portError())));
        return "";
    }
    // Only from here does the run count: each client's runNoted is now behind, which makes
    // noteEnd() look for its end.
    ++runs;
    RunOrders orders;
    orders.logKeep = logKeep;
    orders.stepSent = stepSent;
    orders.endOnSleep = true; // nobody may be there to go on after a sleep
    // The callback holds its own copy of runFn, since it is called on the engine's thread.
    // runFn(true) goes out before start(), so even a run that ends at once cannot report its end
    // first.
    if (runFn) {
        orders.ended = [fn = runFn](const RunOutcome &) { fn(false); };
        runFn(true);
    }
    next->start(program, std::move(orders));
    // Held for the exchange only. The old session, if there is one, has ended, as playing() was
    // false above, so destroying it stops no run.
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
    // togglePause() would go on from a pause, so it is called only while the run plays; a second
    // PAUSe changes nothing. A held run is refused, because the toggle does not work during a
    // hold.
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
    // The mirror of pauseRun(): toggleHold() would end a hold, so a second HOLD is left without
    // effect.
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
    // A run that is neither paused nor held is left alone, without an error. The two ways back
    // differ: resume() for a pause, toggleHold() for a hold.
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
    // There is no log before the first run, yet the answer still has its six fields. After a run
    // the log remains, and so do its last steps.
    const RunLog *log = session ? session->log() : nullptr;
    if (log == nullptr)
        return "0,0.000,0,0,0,0";
    // The line number comes from the last step of all, the frequencies and duties from the last
    // step of each channel; B held low reads as 0 Hz whatever frequency its step has.
    const PlayedStep last = log->last(), a = log->lastOf(0), b = log->lastOf(1);
    return std::to_string(last.line) + "," + seconds(log->programMs(session->paused())) + "," + number(a.frequency) +
           "," + number(a.duty) + "," + number(b.heldLow ? 0 : b.frequency) + "," + number(b.duty);
}

std::string ScpiInstrument::fetchTime(const scpi::Unit &)
{
    const RunLog *log = session ? session->log() : nullptr;
    const std::int64_t played = log != nullptr ? log->programMs(session->paused()) : 0;
    const std::optional<RunOutcome> c = session ? session->checked() : std::nullopt;
    // Known only once the run's own test pass has ended; until then the second field is -1. With a
    // total of 10000 ms and 4000 played the answer is 4.000,6.000; a run past its total gives 0
    // left, not a negative time.
    const bool known = c && c->totalKnown && !c->totalTooLong;
    return seconds(played) + "," + (known ? seconds(std::max<std::int64_t>(0, c->totalMs - played)) : "-1");
}

std::string ScpiInstrument::fetchLog(const scpi::Unit &)
{
    // Before the first run only the heading line is sent, so the block is CSV in either case.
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
    // Kept so that a port that does not open can be undone in full, the found generator included.
    const std::string previous = link.port;
    const GeneratorModel previousModel = model;
    const bool previousFound = generatorFound;
    link.setPort(name.c_str());
    identify();
    if (link.error != 0) {
        // A port that cannot be opened is not taken: the next run goes to the one before.
        error(-200, "Execution error; cannot open the port " + name + ": " + platform::serial::errorText(link.error));
        link.setPort(previous.c_str());
        // After the message above, which reads it; cleared so that the refused port leaves no
        // error on the link.
        link.error = 0;
        model = previousModel;
        generatorFound = previousFound;
        return "";
    }
    // The port is taken although nothing answered; the model goes back to the constructor's, as
    // the old one was found on another try.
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

// SCPI's grammar as the instrument reads it: headers in either form, and
// messages cut from the bytes wherever the network cuts them; and the
// instrument's commands on a generator in the process.

#include "Emulator.h"
#include "run/Scpi.h"
#include "run/ScpiInstrument.h"
#include "run/ScpiServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Follows SCPI text from raw bytes to answers. scpi::Reader turns fed bytes into messages made of
// units, scpi::matches compares a unit's header with a command pattern, and ScpiInstrument
// executes a whole message and returns one answer string. The reader tests need no generator; the
// instrument tests run against an emulator in the process, whose port is set before the instrument
// identifies it. Program, errors and status registers stay in the instrument between messages, so
// the order of the questions within a test matters. Further tests cover network prefixes and the
// lists of commands in the help and the manual page.
struct HeaderCase {
    const char *header;
    const char *pattern;
    bool matches;
};

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, MatchTheirShortOrLongFormInAnyCase)
{
    EXPECT_EQ(scpi::matches(GetParam().header, GetParam().pattern), GetParam().matches);
}

// The capitals of a pattern are its short form and the whole word its long form, with nothing
// accepted in between: PROG and PROGRAM match PROGram, PROGR does not. The number of parts must
// agree too, so PROG alone and PROG:DATA:X both fail.
INSTANTIATE_TEST_SUITE_P(Table, Headers, ::testing::Values(
    HeaderCase{"PROG:DATA", "PROGram:DATA", true}, HeaderCase{"program:data", "PROGram:DATA", true},
    HeaderCase{"Prog:Data", "PROGram:DATA", true}, HeaderCase{"PROGR:DATA", "PROGram:DATA", false},
    HeaderCase{"PROG", "PROGram:DATA", false}, HeaderCase{"PROG:DATA:X", "PROGram:DATA", false},
    HeaderCase{"*idn", "*IDN", true}, HeaderCase{"syst:err", "SYSTem:ERRor", true},
    HeaderCase{"SYSTEM:ERROR", "SYSTem:ERRor", true}, HeaderCase{"", "RUN", false}));

// Feeds the bytes in two pieces through one reader, which has to keep its state between them. The
// cut must not exceed the size, or the second length would wrap round to a huge number.
std::vector<scpi::Message> read(const std::string &bytes, std::size_t cut)
{
    // The bound of 1000 is what the cases for oversized blocks are measured against.
    scpi::Reader r(1000);
    std::vector<scpi::Message> out;
    r.feed(bytes.data(), cut, out);
    r.feed(bytes.data() + cut, bytes.size() - cut, out);
    return out;
}

TEST(ScpiReader, GivesTheSameMessagesWhereverTheBytesAreCut)
{
    // In #213 the 2 says that two digits of length follow, and these give 13 bytes: "dwell 1", a
    // newline, ";" and "1000".
    const std::string bytes = std::string("PROG:DATA #213dwell 1\n;1000;*IDN?\r\n") + "SYST:PORT \"a;b\";:stat:run?\n";
    // Both ends are included, so one piece may be empty, and the cut also falls inside the length
    // digits, inside the block and between \r and \n.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<scpi::Message> m = read(bytes, cut);
        ASSERT_EQ(m.size(), 2u);
        ASSERT_EQ(m[0].units.size(), 2u);
        EXPECT_EQ(m[0].units[0].header, "PROG:DATA");
        EXPECT_TRUE(m[0].units[0].hasBlock);
        EXPECT_FALSE(m[0].units[0].extraAfterBlock);
        EXPECT_EQ(m[0].units[0].block, "dwell 1\n;1000"); // a block's newline and ';' are its own
        EXPECT_EQ(m[0].units[1].header, "*IDN");
        EXPECT_TRUE(m[0].units[1].query);
        ASSERT_EQ(m[1].units.size(), 2u);
        EXPECT_EQ(m[1].units[0].args, "\"a;b\""); // nor is a ';' in quotes a new unit
        // The leading colon and the question mark are not part of the header, while its case is
        // kept as sent.
        EXPECT_EQ(m[1].units[1].header, "stat:run");
    }
}

TEST(ScpiReader, TakesEmptyAndIndefiniteBlocks)
{
    const struct {
        std::string bytes;
        // The "-" keeps a unit without a block apart from one whose block is empty: #10 has one
        // length digit, 0, and so is a block of no bytes.
        std::vector<std::string> blocks; // of each unit; "-" for none
    } cases[] = {
        {"PROG:DATA #10\n", {""}},
        {"PROG:DATA #10;*IDN?\n", {"", "-"}},
        // An indefinite block takes all to the message's end, ';' and quotes too.
        {"PROG:DATA #0dwell 1;\"1000\n", {"dwell 1;\"1000"}},
        {"*IDN?;PROG:DATA #0\n", {"-", ""}},
    };
    for (const auto &c : cases)
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(c.bytes + " cut at " + std::to_string(cut));
            // A second message follows directly, so a block that ended too early or too late would
            // show as a wrong count or a wrong header.
            const std::vector<scpi::Message> m = read(c.bytes + "*IDN?\n", cut);
            ASSERT_EQ(m.size(), 2u);
            EXPECT_EQ(m[0].error, 0);
            ASSERT_EQ(m[0].units.size(), c.blocks.size());
            for (std::size_t u = 0; u < c.blocks.size(); ++u) {
                EXPECT_EQ(m[0].units[u].hasBlock, c.blocks[u] != "-");
                if (c.blocks[u] != "-") {
                    EXPECT_EQ(m[0].units[u].block, c.blocks[u]);
                    EXPECT_FALSE(m[0].units[u].extraAfterBlock);
                }
            }
            EXPECT_EQ(m[1].units.at(0).header, "*IDN");
        }
}

TEST(ScpiReader, SaysWhatIsWrongWithTheBytesAndGoesOn)
{
    // Sizes are judged against the 1000 of read(): #42000 announces 2000 bytes and is refused on
    // that number, without the bytes arriving, and two blocks of 600 fit singly but make 1200
    // together.
    const struct {
        std::string bytes;
        int error;
        // After a fatal error nothing is asked of the bytes that follow; after any other, the next
        // message must read normally.
        bool fatal;
    } cases[] = {
        {"*IDN\x01?\n", -101, false},
        {"RUN \xc3\xa9\n", -101, false},
        {std::string(70000, 'A') + "\n", -223, false},
        {"PROG:DATA #x\n", -161, false},
        {"PROG:DATA #0" + std::string(5000, 'x') + "\n", -223, true},
        {"PROG:DATA #2x1\n", -161, false},
        {"PROG:DATA #42000\n", -223, true},
        // Blocks that each fit add up: the message as a whole is bounded.
        {"PROG:DATA #3600" + std::string(600, 'x') + ";PROG:DATA #3600" + std::string(600, 'x') + "\n", -223, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        const std::vector<scpi::Message> m = read(c.bytes + "*IDN?\n", 0);
        ASSERT_GE(m.size(), 1u);
        EXPECT_EQ(m[0].error, c.error);
        EXPECT_EQ(m[0].fatal, c.fatal);
        if (!c.fatal) { // the next message reads as ever
            ASSERT_EQ(m.size(), 2u);
            EXPECT_EQ(m[1].units.at(0).header, "*IDN");
        }
    }
}

TEST(ScpiNetworks, HoldTheAddressesOfTheirPrefix)
{
    // A network without a prefix length holds its one address. The /33 cases test a prefix that
    // ends inside a byte: bit 33 is the top bit of the third group, clear in 7fff and set in 8000.
    const struct {
        const char *network;
        const char *address;
        bool holds;
    } cases[] = {
        {"192.168.1.0/24", "192.168.1.7", true},   {"192.168.1.0/24", "192.168.2.1", false},
        {"10.0.0.5", "10.0.0.5", true},            {"10.0.0.5", "10.0.0.6", false},
        {"0.0.0.0/0", "203.0.113.9", true},        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},            {"[::1]", "::1", true},
        {"2001:db8::/33", "2001:db8:7fff::1", true}, {"2001:db8::/33", "2001:db8:8000::1", false},
        {"0.0.0.0/0", "::1", false},               {"::/0", "127.0.0.1", false}, // each family its own
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.network) + " " + c.address);
        Network n;
        platform::net::Address a;
        ASSERT_TRUE(parseNetwork(c.network, n));
        ASSERT_TRUE(platform::net::parseAddress(c.address, a));
        EXPECT_EQ(n.holds(a), c.holds);
    }
    Network n;
    // Refused are prefixes longer than the family's 32 or 128 bits, an empty length, one with
    // trailing letters, an unclosed bracket, a host name and an empty text.
    for (const char *bad : {"10.0.0.0/33", "::/129", "fd00::/", "fd00::/1x", "[::1", "host", ""})
        EXPECT_FALSE(parseNetwork(bad, n)) << bad;
}

TEST(ScpiText, BlocksAndStringsGoBothWays)
{
    EXPECT_EQ(scpi::block("abc"), "#13abc");
    // The first digit counts the digits of the length: 1234 has four, hence #4 and then 1234.
    EXPECT_EQ(scpi::block(std::string(1234, 'x')).substr(0, 6), "#41234");
    EXPECT_EQ(scpi::quoted("a\"b"), "\"a\"\"b\"");
    std::string s;
    EXPECT_TRUE(scpi::stringParameter("\"a\"\"b\"", s));
    EXPECT_EQ(s, "a\"b");
    EXPECT_TRUE(scpi::stringParameter("'/dev/ttyUSB0'", s));
    EXPECT_EQ(s, "/dev/ttyUSB0");
    EXPECT_TRUE(scpi::stringParameter("emulator", s));
    EXPECT_EQ(s, "emulator");
    // An empty parameter, an unclosed quote, text after the closing quote and two bare words are
    // refused; a single bare word, as above, is not.
    for (const char *bad : {"", "\"open", "\"a\" b", "two words"})
        EXPECT_FALSE(scpi::stringParameter(bad, s)) << bad;
}

// ---- The instrument ----

class Instrument : public ::testing::Test {
protected:
    void SetUp() override
    {
        GenSimOptions o;
        o.inProcess = true;
        sim = startEmulator(o);
        ASSERT_NE(sim, nullptr);
        link.setPort(sim->path().c_str());
        instrument = std::make_unique<ScpiInstrument>(link, "9.9");
        instrument->identify();
    }

    /// The answers to one message of `text`.
    std::string ask(const std::string &text)
    {
        // The reader is new for each call, but the instrument is not, so errors and the program
        // carry over from one ask to the next.
        scpi::Reader reader(ScpiInstrument::maxProgram());
        std::vector<scpi::Message> m;
        const std::string line = text + "\n";
        reader.feed(line.data(), line.size(), m);
        EXPECT_EQ(m.size(), 1u) << text;
        // EXPECT_EQ doesn't end the function, so an empty list has to be handled here before m[0]
        // is touched.
        return m.empty() ? std::string() : instrument->execute(m[0]);
    }

    // Members are destroyed in reverse order: the instrument goes first, while the link it was
    // built on and the emulator behind that still exist.
    std::unique_ptr<GenSim> sim;
    DevIO link;
    std::unique_ptr<ScpiInstrument> instrument;
};

struct CommandCase {
    const char *message;
    const char *answer;
    const char *error; // what SYSTem:ERRor? then gives
};

void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.message;
}

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test beside the one from Instrument.
class InstrumentCommand : public Instrument, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(InstrumentCommand, AnswersAndQueuesItsErrors)
{
    EXPECT_EQ(ask(GetParam().message), GetParam().answer);
    // The error is fetched by a message of its own, after the answer has been compared, from the
    // queue that the first message left.
    EXPECT_EQ(ask("SYSTem:ERRor?"), std::string(GetParam().error) + "\n");
}

const char *const noError = "0,\"No error\"";

// A wrong program and a wrong command are told apart: PROG:CHEC? reports the program's error in
// its answer and leaves the queue empty, while a refused command answers nothing and queues its
// error. Quotes inside an error text are doubled, as in the one for SYSTem:PORT.
INSTANTIATE_TEST_SUITE_P(Table, InstrumentCommand, ::testing::Values(
    CommandCase{"*OPC?", "1\n", noError},
    CommandCase{"stat:run?", "IDLE\n", noError},
    CommandCase{"SYST:GEN?", "Tarnix,2,1,0\n", noError},
    CommandCase{"PROG:DATA #15dwell;PROG:DATA?", "#15dwell\n", noError},
    CommandCase{"PROG:DATA #15dwell;PROG:CHEC?", "0,-1,\"line 1: ERROR: dwell:syntax error near line 1:    dwell\"\n",
                noError},
    CommandCase{"PROG:DATA #14 100;PROG:CHEC?", "1,180.000,\"OK\"\n", noError},
    CommandCase{"*IDN", "", "-113,\"Undefined header\""},          // the setting form of a query
    CommandCase{"*RST 1", "", "-108,\"Parameter not allowed\""},
    CommandCase{"PROG:DATA? 1", "", "-108,\"Parameter not allowed\""},
    CommandCase{"FOO:BAR?", "", "-113,\"Undefined header\""},
    CommandCase{"PROG:DATA", "", "-109,\"Missing parameter\""},
    CommandCase{"PAUSe", "", "-200,\"Execution error; no run is on\""},
    CommandCase{"SYSTem:PORT", "", "-109,\"Missing parameter; SYSTem:PORT \"\"name\"\"\""}));

// The status registers of IEEE 488.2 and SCPI-1999, each case on an
// instrument just made, its generator answering and no run on.
struct StatusCase {
    const char *message;
    const char *answer;
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.message;
}

class InstrumentStatus : public Instrument, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(InstrumentStatus, AnswersAsTheStandardsSay)
{
    EXPECT_EQ(ask(GetParam().message), std::string(GetParam().answer) + "\n");
}

// The status values are sums of bits: 36 is 4 + 32, and 68 is 4 + 64. *SRE 255 reads back as 191,
// because the service request bit (64) can't enable itself, and *ESE 16.2 is rounded to 16. 300 is
// out of range for an eight-bit register, and 32768 is refused for the operation enable register,
// where 16384 is accepted.
INSTANTIATE_TEST_SUITE_P(Table, InstrumentStatus, ::testing::Values(
    StatusCase{"*STB?;*ESR?", "0;0"},
    // Each class of error has its event bit; reading the register clears it.
    StatusCase{"FOO;*ESR?;*ESR?", "32;0"},
    StatusCase{"PAUS;*ESR?", "16"},
    StatusCase{"*ESE 300;*ESE foo;*ESE;SYST:ERR:ALL?",
               "-222,\"Data out of range\",-104,\"Data type error\",-109,\"Missing parameter\""},
    // The status byte: an error queued (4), the enabled events (32), and
    // the service request (64) of what *SRE enables.
    StatusCase{"FOO;*STB?", "4"},
    StatusCase{"*ESE 32;FOO;*STB?", "36"},
    StatusCase{"*SRE 4;FOO;*STB?", "68"},
    StatusCase{"*SRE 4;FOO;*CLS;*STB?", "0"},
    StatusCase{"*SRE 255;*SRE?;*ESE 16.2;*ESE?", "191;16"},
    // An answer not yet sent is a message available.
    StatusCase{"*OPC?;*STB?", "1;16"},
    // *OPC with no run on completes at once.
    StatusCase{"*OPC;*ESR?", "1"},
    StatusCase{"*TST?;SYST:ERR:COUN?", "0;0"},
    StatusCase{"SYST:VERS?", "1999.0"},
    StatusCase{"FOO;BAR;SYST:ERR:COUN?;SYST:ERR:ALL?;SYST:ERR:COUN?",
               "2;-113,\"Undefined header\",-113,\"Undefined header\";0"},
    StatusCase{"SYST:ERR:ALL?", "0,\"No error\""},
    StatusCase{"STAT:OPER:COND?;STAT:OPER?;STAT:QUES:COND?;STAT:QUES?", "0;0;0;0"},
    StatusCase{"STAT:OPER:ENAB 16384;STAT:OPER:ENAB?;STAT:QUES:ENAB 512;STAT:PRES;STAT:OPER:ENAB?;STAT:QUES:ENAB?",
               "16384;0;0"},
    StatusCase{"STAT:OPER:ENAB 32768;SYST:ERR?", "-222,\"Data out of range\""},
    StatusCase{"FOO;*OPC;*CLS;*ESR?;SYST:ERR:COUN?", "0;0"}));

TEST_F(Instrument, ItsStatusFollowsTheRun)
{
    // The block is 20 bytes long, and its two steps of half a second leave about a second for the
    // questions asked while it runs.
    ask("PROG:DATA #220dwell 0.5\n1000\n2000\n");
    // The operation register: running (16384), paused (256); its events
    // enabled into the status byte (128), and that into a service request (64).
    EXPECT_EQ(ask("STAT:OPER:ENAB 16384;*SRE 128;INIT;STAT:OPER:COND?"), "16384\n");
    EXPECT_EQ(ask("*STB?"), "192\n");
    // Paused adds to running and doesn't replace it: 16384 + 256 = 16640, and CONT takes the 256
    // away again.
    EXPECT_EQ(ask("PAUS;STAT:OPER:COND?;CONT;STAT:OPER:COND?"), "16640;16384\n");
    // *OPC during the run completes at its end.
    EXPECT_EQ(ask("*OPC;*ESR?"), "0\n");
    // Polls for at least five seconds; the assertion after the loop tells an ended run from a loop
    // that ran out.
    for (int i = 0; i < 500 && ask("STAT:RUN?") != "STOPPED\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ask("STAT:RUN?"), "STOPPED\n");
    // The condition has gone, its event stays until it is read.
    EXPECT_EQ(ask("*STB?;STAT:OPER:COND?;STAT:OPER?;STAT:OPER?"), "192;0;16640;0\n");
    // Reading the operation events cleared them, and with them both 128 and 64. The completion
    // event is still set at this point, but no *ESE has let it into the status byte.
    EXPECT_EQ(ask("*STB?"), "0\n");
    EXPECT_EQ(ask("*ESR?;*ESR?"), "1;0\n");
}

TEST(InstrumentWithoutGenerator, FailsItsSelfTestAndSaysWhy)
{
    DevIO link;
    link.setPort("/nonexistent/ttyZelt0");
    ScpiInstrument instrument(link, "9.9");
    instrument.identify();
    scpi::Reader reader(ScpiInstrument::maxProgram());
    std::vector<scpi::Message> m;
    const std::string line = "*TST?;SYST:ERR?;STAT:QUES:COND?;*ESR?\n";
    reader.feed(line.data(), line.size(), m);
    ASSERT_EQ(m.size(), 1u);
    // One message collects the whole picture: the self-test gives 1 for failure, the queue says
    // why, the questionable condition shows 512, and the event register shows 8, the bit for
    // device-dependent errors.
    EXPECT_EQ(instrument.execute(m[0]),
              "1;-330,\"Self-test failed; no generator answered on /nonexistent/ttyZelt0\";512;8\n");
}

TEST_F(Instrument, ClientsShareTheRunButOnlyOneChangesIt)
{
    ScpiInstrument::Client a(*instrument), b(*instrument);
    // Gives a fixed text when the bytes didn't make exactly one message, so the comparison fails
    // with a readable reason.
    auto say = [this](ScpiInstrument::Client &c, const std::string &text) {
        scpi::Reader reader(ScpiInstrument::maxProgram());
        std::vector<scpi::Message> m;
        const std::string line = text + "\n";
        reader.feed(line.data(), line.size(), m);
        return m.size() == 1 ? instrument->execute(c, m[0]) : std::string("(not one message)");
    };
    const std::string refused = "-200,\"Execution error; another client is in control\"\n";
    // The first to change something takes control.
    EXPECT_EQ(say(a, "PROG:DATA #214dwell 60\n1000\n;SYST:LOCK:REQ?"), "1\n");
    // Both the new program and INIT are refused, hence two errors, of which SYST:ERR? takes the
    // first.
    EXPECT_EQ(say(b, "PROG:DATA #11x;INIT;SYST:ERR:COUN?;SYST:ERR?"), "2;" + refused);
    // Reading needs no control: the program is still the 14 bytes from the first client. The 16 is
    // the execution error bit, set in this client's own register.
    EXPECT_EQ(say(b, "SYST:LOCK:REQ?;PROG:DATA?;*ESR?"), "0;#214dwell 60\n1000\n;16\n");
    // Each has its own errors.
    EXPECT_EQ(say(a, "SYST:ERR?"), "0,\"No error\"\n");
    // Giving up control doesn't stop the run, which is why there is still something to pause and
    // to abort below.
    EXPECT_EQ(say(a, "INIT;SYST:LOCK:REL"), "");
    EXPECT_EQ(say(b, "SYST:LOCK:REQ?"), "1\n");
    EXPECT_EQ(say(a, "PAUS;SYST:ERR?"), refused);
    // Stopping is always allowed.
    EXPECT_EQ(say(a, "ABOR;STAT:RUN?;SYST:ERR?"), "STOPPED;0,\"No error\"\n");
    {
        // Control goes with its client.
        ScpiInstrument::Client c(*instrument);
        // Control must be free before the third client asks for it; that client then never
        // releases it by command, and its destructor at the end of the block has to.
        EXPECT_EQ(say(b, "SYST:LOCK:REL"), "");
        EXPECT_EQ(say(c, "SYST:LOCK:REQ?"), "1\n");
    }
    EXPECT_EQ(say(a, "SYST:LOCK:REQ?"), "1\n");
}

TEST_F(Instrument, EveryCommandThatHelpListsIsOne)
{
    std::istringstream list(ScpiInstrument::commandList());
    std::string line;
    int commands = 0;
    while (std::getline(list, line)) {
        // The command's column: its forms, with "|" between and parameters after.
        std::istringstream words(line.substr(0, 25));
        std::string word;
        // Words are read up to the first that contains < or a quote, which begins the parameters.
        while (words >> word && word.find_first_of("<\"") == std::string::npos) {
            if (word == "|")
                continue;
            // Commands are sent bare, so complaints about a missing parameter or the wrong state
            // are fine; just -113, an undefined header, would mean that the list names something
            // the instrument doesn't know.
            ask(word);
            const std::string error = ask("SYSTem:ERRor?");
            EXPECT_EQ(error.rfind("-113,", 0), std::string::npos) << word << ": " << error;
            ++commands;
        }
    }
    // Without this an empty list, or one laid out in other columns, would pass with nothing
    // tested.
    EXPECT_GE(commands, 20);
}

TEST_F(Instrument, AnOpcDuringARunIsAnsweredAtItsEnd)
{
    EXPECT_EQ(ask("PROG:DATA #221dwell 0.05\n1000\n2000\n"), "");
    // *OPC? holds back its own answer and the units after it, so the message returns an empty
    // string for now and STAT:RUN? isn't answered while the run is on.
    EXPECT_EQ(ask("INIT;*OPC?;STAT:RUN?"), "");
    EXPECT_TRUE(instrument->waiting());
    std::optional<std::string> answer;
    for (int i = 0; i < 500 && !answer; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // resume() gives no value while the run lasts; once it has ended it gives the answer to
        // the whole message, in which STAT:RUN? already finds STOPPED.
        answer = instrument->resume();
    }
    EXPECT_EQ(answer.value_or("(no answer)"), "1;STOPPED\n");
    EXPECT_FALSE(instrument->waiting());
    EXPECT_TRUE(sim->waitForTail(std::vector<u8>{'c', 0, 'n', 0, 0, 0, 'O', 0}, 1000));
}

TEST(InstrumentManual, ListsTheCommandsOfTheTable)
{
    std::ifstream in(std::string(ZELT_SOURCE_DIR) + "/man/zelt-run.1.in", std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both markers are comment lines of the manual's source and include their newline, so the text
    // between them can be compared byte for byte.
    const std::string from = ".\\\" The SCPI commands, as the instrument's own table lists them; a test holds them to it.\n";
    const std::string to = ".\\\" The end of the SCPI commands.\n";
    const std::size_t a = page.find(from), b = page.find(to);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    // A command changed in the table must be changed in the page too; on a mismatch the message
    // prints the list that belongs between the markers.
    EXPECT_EQ(page.substr(a + from.size(), b - a - from.size()), ScpiInstrument::manualCommands())
        << "the manual page's list, as the table gives it:\n"
        << ScpiInstrument::manualCommands();
}

} // namespace

#pragma once
/// SCPI's grammar, as an instrument reads it: program messages that end in a
/// newline, units split at ';', IEEE 488.2 definite-length blocks
/// (#<n><length><bytes>) taken whole whatever bytes they hold, indefinite
/// ones (#0<bytes>) up to the message's end, and headers matched in their
/// short or long form. No socket and no run here.

#include <cstddef>
#include <string>
#include <vector>

namespace scpi {

/// One program message unit.
struct Unit {
    std::string header; ///< as sent, without a leading ':' and the '?'
    bool query = false;
    std::string args;   ///< what follows the header, trimmed; a block in it is replaced by "#"
    bool hasBlock = false;
    std::string block;  ///< the block's bytes, when the arguments are one block
    bool extraAfterBlock = false; ///< more than one block, or text beside it
};

/// A whole message from the client, or what was wrong with its bytes.
struct Message {
    int error = 0;       ///< 0, or the SCPI code of a fault of the input itself
    std::string errorText;
    /// The connection cannot go on: a block announced larger than any taken.
    bool fatal = false;
    std::vector<Unit> units;
};

class Reader {
public:
    /// The longest message outside its blocks.
    static constexpr std::size_t maxLine = 64 * 1024;
    /// `maxBlock`: the most bytes of a message's blocks and text together;
    /// a block that would pass it ends the connection with an error.
    explicit Reader(std::size_t maxBlock) : maxBlock(maxBlock) {}

    /// Takes `n` bytes as they came; each message completed, or each fault
    /// found, goes to `out` in order.
    void feed(const char *data, std::size_t n, std::vector<Message> &out);
    /// Forgets a message part way, as a device clear does.
    void reset();
    /// A message is part way (a line not ended, a block not complete).
    bool partial() const { return state != State::start; }
    /// Part way inside a block.
    bool inBlock() const { return state == State::blockDigits || state == State::blockData || state == State::blockToEnd; }

private:
    enum class State { start, text, blockDigits, blockData, blockToEnd, skipLine };
    const std::size_t maxBlock;
    State state = State::start;
    std::string line;            // the message so far, a block's bytes included
    std::size_t textBytes = 0;   // of it, those outside blocks
    std::vector<std::pair<std::size_t, std::size_t>> blocks; // [start, end) of each block's bytes in `line`
    char quote = 0;
    int digitsLeft = 0;
    std::size_t blockLeft = 0;
    std::string lengthDigits;
    void fault(int code, const char *text, std::vector<Message> &out);
    void finish(std::vector<Message> &out);
};

/// Whether `header` is `pattern` ("PROGram:DATA", "*IDN"): each keyword in
/// its short form (its capitals) or its long form, in any case.
bool matches(const std::string &header, const char *pattern);

/// `bytes` as a definite-length block: "#<n><length><bytes>".
std::string block(const std::string &bytes);

/// A string parameter, "name" or 'name' (a quote doubled inside stands for
/// itself), or a bare word; false for anything else.
bool stringParameter(const std::string &args, std::string &out);

/// A decimal number parameter (SCPI's NRf: 12, -1.5, 2E3); false for anything else.
bool numberParameter(const std::string &args, double &out);

/// `text` as a quoted string: "text", with its quotes doubled.
std::string quoted(const std::string &text);

} // namespace scpi

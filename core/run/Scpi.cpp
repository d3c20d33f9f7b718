/*
 * Turns a client's byte stream into messages made of units, and texts back into SCPI's answer
 * forms. feed() runs a state machine that survives any split of the input: it gathers a message in
 * `line`, marks each block there as a pair of offsets, and at the closing newline finish() cuts
 * the whole into units. Input that breaks the grammar goes through fault(), which queues an error
 * in place of the message and leaves the next state to feed(). The free functions need no Reader:
 * they match headers, read parameters and format blocks and strings.
 */
#include "run/Scpi.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace scpi {

namespace {

std::string trimmed(const std::string &s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

} // namespace

// Drops the message so far and queues the error in its place, in the order of the input. The state
// is not touched, so the caller must set it afterwards: to skipLine while the rest of the bad line
// is still to come, or to start when the newline itself was the offending byte.
void Reader::fault(int code, const char *text, std::vector<Message> &out)
{
    Message m;
    m.error = code;
    m.errorText = text;
    out.push_back(std::move(m));
    line.clear();
    blocks.clear();
    textBytes = 0;
    quote = 0;
}

// Works from the offsets in `blocks`, since a block may hold ';', quotes or newlines that must not
// split it. An empty line gives a message with no units.
void Reader::finish(std::vector<Message> &out)
{
    Message m;
    // Units split at ';' outside quotes and blocks.
    std::size_t b = 0;
    std::string unitText;
    std::vector<std::string> unitBlocks;
    // For example, ":PROG:DATA #15hello" arrives here as ":PROG:DATA #" with one block, and gives
    // the header "PROG:DATA", the arguments "#" and the block "hello". Blank units, as between two
    // ';', are dropped.
    auto endUnit = [&] {
        const std::string t = trimmed(unitText);
        if (!t.empty() || !unitBlocks.empty()) {
            Unit u;
            std::size_t at = 0;
            while (at < t.size() && !std::isspace(static_cast<unsigned char>(t[at])))
                ++at;
            u.header = t.substr(0, at);
            u.args = trimmed(t.substr(at));
            if (!u.header.empty() && u.header[0] == ':')
                u.header.erase(0, 1);
            if (!u.header.empty() && u.header.back() == '?') {
                u.query = true;
                u.header.pop_back();
            }
            if (!unitBlocks.empty()) {
                u.hasBlock = true;
                u.block = unitBlocks.front();
                // Arguments of exactly "#" mean one block and nothing beside it; "#,2" or "##"
                // sets the flag.
                u.extraAfterBlock = unitBlocks.size() > 1 || u.args != "#";
            }
            m.units.push_back(std::move(u));
        }
        unitText.clear();
        unitBlocks.clear();
    };
    char q = 0;
    for (std::size_t i = 0; i < line.size();) {
        if (b < blocks.size() && i == blocks[b].first) {
            unitBlocks.push_back(line.substr(blocks[b].first, blocks[b].second - blocks[b].first));
            unitText += '#';
            i = blocks[b].second;
            ++b;
            continue;
        }
        const char c = line[i++];
        if (q != 0) {
            // A doubled quote closes the string and opens it again at once, so a ';' after it
            // still counts as quoted.
            if (c == q)
                q = 0;
        } else if (c == '"' || c == '\'') {
            q = c;
        } else if (c == ';') {
            endUnit();
            continue;
        }
        unitText += c;
    }
    for (; b < blocks.size(); ++b) { // an empty block at the very end
        unitBlocks.emplace_back();
        unitText += '#';
    }
    endUnit();
    line.clear();
    blocks.clear();
    textBytes = 0;
    quote = 0;
    out.push_back(std::move(m));
}

void Reader::reset()
{
    state = State::start;
    line.clear();
    blocks.clear();
    textBytes = 0;
    quote = 0;
}

void Reader::feed(const char *data, std::size_t n, std::vector<Message> &out)
{
    for (std::size_t i = 0; i < n;) {
        const char c = data[i];
        switch (state) {
        case State::start:
        case State::text:
            ++i;
            // Checked before the quotes: a newline ends the message even inside an open string.
            if (c == '\n') {
                state = State::start;
                finish(out);
                break;
            }
            state = State::text;
            if (c == '\r' && quote == 0)
                break; // the carriage return of a CR LF ending
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || static_cast<unsigned char>(c) > 0x7E) {
                fault(-101, "Invalid character", out);
                state = State::skipLine;
                break;
            }
            if (++textBytes > maxLine) {
                fault(-223, "Too much data", out);
                state = State::skipLine;
                break;
            }
            line += c;
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '#') {
                // The '#' is not kept in the stored message; finish() puts one back for each
                // block. Inside quotes the branch above keeps it as plain text.
                line.pop_back();
                state = State::blockDigits;
                digitsLeft = -1;
                lengthDigits.clear();
            }
            break;
        case State::blockDigits:
            ++i;
            // Below zero, the digit that says how long the length is has not come yet. In
            // "#15hello" the 1 sets digitsLeft to 1, the 5 completes the length, and five bytes
            // are then due.
            if (digitsLeft < 0) {
                if (c == '0') { // the indefinite form: to the end of the message
                    blocks.emplace_back(line.size(), line.size());
                    state = State::blockToEnd;
                    break;
                }
                if (c < '1' || c > '9') { // no block at all
                    fault(-161, "Invalid block data", out);
                    // The newline is already consumed: skipLine would go on to swallow the next
                    // message.
                    state = c == '\n' ? State::start : State::skipLine;
                    break;
                }
                digitsLeft = c - '0';
                break;
            }
            if (c < '0' || c > '9') {
                fault(-161, "Invalid block data", out);
                state = c == '\n' ? State::start : State::skipLine;
                break;
            }
            lengthDigits += c;
            if (--digitsLeft == 0) {
                blockLeft = 0;
                bool tooLarge = lengthDigits.size() > 9;
                for (char d : lengthDigits)
                    blockLeft = blockLeft * 10 + static_cast<std::size_t>(d - '0');
                // The whole message is bounded, not each block: many blocks add up.
                tooLarge = tooLarge || blockLeft > maxBlock || line.size() + blockLeft > maxBlock;
                if (tooLarge) {
                    // Its bytes would take whatever follows: nothing after it can be read.
                    fault(-223, "Too much data", out);
                    out.back().fatal = true;
                    state = State::skipLine;
                    break;
                }
                // The end is noted before the bytes arrive; they may take several calls of feed()
                // to do so.
                blocks.emplace_back(line.size(), line.size() + blockLeft);
                state = blockLeft == 0 ? State::text : State::blockData;
            }
            break;
        case State::blockData: {
            const std::size_t take = std::min(blockLeft, n - i);
            line.append(data + i, take);
            i += take;
            blockLeft -= take;
            if (blockLeft == 0)
                state = State::text;
            break;
        }
        case State::blockToEnd: {
            const char *end = static_cast<const char *>(std::memchr(data + i, '\n', n - i));
            const std::size_t take = end != nullptr ? static_cast<std::size_t>(end - (data + i)) : n - i;
            if (line.size() + take > maxBlock) {
                fault(-223, "Too much data", out);
                out.back().fatal = true; // as a definite block too large: what follows is not to be trusted
                // `i` has not moved, so skipLine reads these same bytes and finds the newline
                // among them, if there is one.
                state = State::skipLine;
                break;
            }
            line.append(data + i, take);
            // The end moves with each piece, since this form gives no length; the closing newline
            // stays out of the block.
            blocks.back().second = line.size();
            i += take;
            if (end != nullptr) {
                ++i;
                state = State::start;
                finish(out);
            }
            break;
        }
        case State::skipLine:
            ++i;
            if (c == '\n') {
                state = State::start;
                line.clear();
                blocks.clear();
                textBytes = 0;
                quote = 0;
            }
            break;
        }
    }
}

bool numberParameter(const std::string &args, double &out)
{
    const std::string t = trimmed(args);
    // The character test comes first because strtod also takes "inf", "nan" and hexadecimal;
    // "1e999" passes it but overflows to infinity and fails below. `out` is written only on
    // success.
    if (t.empty() || t.find_first_not_of("+-.0123456789eE") != std::string::npos)
        return false;
    char *end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// The short form is the part before the first small letter: for "PROGram:DATA", "prog:data" and
// "PROGRAM:DATA" match, but "PROGR:DATA" and "PROG" do not. Header and pattern must run out of
// keywords together.
bool matches(const std::string &header, const char *pattern)
{
    std::size_t h = 0;
    const char *p = pattern;
    for (;;) {
        // One keyword of each.
        const char *pEnd = std::strchr(p, ':');
        const std::size_t pLen = pEnd != nullptr ? static_cast<std::size_t>(pEnd - p) : std::strlen(p);
        std::size_t hEnd = header.find(':', h);
        if (hEnd == std::string::npos)
            hEnd = header.size();
        const std::string word = header.substr(h, hEnd - h);
        std::size_t shortLen = 0;
        while (shortLen < pLen && !std::islower(static_cast<unsigned char>(p[shortLen])))
            ++shortLen;
        auto sameAs = [&](std::size_t len) {
            if (word.size() != len)
                return false;
            for (std::size_t i = 0; i < len; ++i)
                if (std::toupper(static_cast<unsigned char>(word[i])) != std::toupper(static_cast<unsigned char>(p[i])))
                    return false;
            return true;
        };
        if (!sameAs(shortLen) && !sameAs(pLen))
            return false;
        if (pEnd == nullptr)
            return hEnd == header.size();
        if (hEnd == header.size())
            return false;
        p = pEnd + 1;
        h = hEnd + 1;
    }
}

std::string block(const std::string &bytes)
{
    const std::string length = std::to_string(bytes.size());
    return "#" + std::to_string(length.size()) + length + bytes;
}

bool stringParameter(const std::string &args, std::string &out)
{
    const std::string a = trimmed(args);
    if (a.empty())
        return false;
    const char q = a[0];
    if (q != '"' && q != '\'') {
        for (char c : a)
            if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '"' || c == '\'')
                return false;
        out = a;
        return true;
    }
    std::string got;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] != q) {
            got += a[i];
            continue;
        }
        // Two quotes in a row stand for one; a single one must be the last character, so "a"b is
        // refused, as is a string never closed.
        if (i + 1 < a.size() && a[i + 1] == q) {
            got += q;
            ++i;
            continue;
        }
        if (i + 1 != a.size())
            return false;
        out = got;
        return true;
    }
    return false;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

} // namespace scpi

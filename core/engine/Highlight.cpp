/*
 * Gives every byte of a line one kind, in a single pass over its words up to the first '#'. Each
 * word is lowercased in a copy and classed as label name, keyword or number, in that order, and
 * its kind is written over its bytes. Separators and unrecognised words stay plain.
 */
#include "engine/Highlight.h"

#include "engine/Language.h"

#include <cctype>
#include <cstring>

namespace {

// As the interpreter splits statements and operands.
bool separator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Looks only at the start, so unit letters may follow: "-.5k" passes at its '5', while "-" alone
// fails.
bool numberStart(const std::string &word)
{
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        ++i;
    if (i < word.size() && word[i] == '.')
        ++i;
    return i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])) != 0;
}

} // namespace

std::vector<Token> highlightLine(const std::string &line)
{
    std::vector<Token> kinds(line.size(), Token::plain);
    // The interpreter cuts each line at its first '#'.
    const std::size_t hash = line.find('#');
    const std::size_t end = hash == std::string::npos ? line.size() : hash;
    for (std::size_t i = end; i < line.size(); ++i)
        kinds[i] = Token::comment;

    bool nameNext = false; // after label or goto
    for (std::size_t i = 0; i < end;) {
        if (separator(line[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < end && !separator(line[j]))
            ++j;
        std::string word = line.substr(i, j - i);
        for (char &c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Token kind = Token::plain;
        // Tested first, so a name that is also a keyword or number, as in "goto 5", is still a
        // label.
        if (nameNext) {
            kind = Token::label;
            nameNext = false;
        } else if (isLanguageKeyword(word)) {
            kind = Token::keyword;
            nameNext = word == "label" || word == "goto";
        } else if (numberStart(word)) {
            kind = Token::number;
        }
        for (std::size_t k = i; k < j; ++k)
            kinds[k] = kind;
        // Scanning stops here so that words in the message aren't classed. In "goto print" the
        // word is a label and doesn't get this far.
        if (kind == Token::keyword && word == "print") {
            // The rest of the line, up to a comment, is the message.
            for (std::size_t k = j; k < end; ++k)
                kinds[k] = Token::text;
            break;
        }
        i = j;
    }
    return kinds;
}

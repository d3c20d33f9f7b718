/*
 * Gives every byte of a line one token kind. The comment is marked first, then the words before it
 * are classed from left to right, and separators stay plain unless they belong to a print message.
 */
#include "engine/Highlight.h"

#include "engine/Language.h"
#include "engine/ProgramText.h"

std::vector<Token> highlightLine(const std::string &line)
{
    std::vector<Token> kinds(line.size(), Token::plain);
    const std::size_t end = programText::codeLength(line);
    for (std::size_t i = end; i < line.size(); ++i)
        kinds[i] = Token::comment;

    bool nameNext = false; // after label or goto
    for (const programText::Word &w : programText::words(line)) {
        const std::string word = programText::lowered(line.substr(w.begin, w.end - w.begin));
        Token kind = Token::plain;
        // Tested before the keywords, so in "goto print" the second word is a label and starts no
        // message.
        if (nameNext) {
            kind = Token::label;
            nameNext = false;
        } else if (isLanguageKeyword(word)) {
            kind = Token::keyword;
            nameNext = word == "label" || word == "goto";
        } else if (programText::startsAsNumber(word)) {
            kind = Token::number;
        }
        for (std::size_t k = w.begin; k < w.end; ++k)
            kinds[k] = kind;
        if (kind == Token::keyword && word == "print") {
            // The rest of the line, up to a comment, is the message.
            for (std::size_t k = w.end; k < end; ++k)
                kinds[k] = Token::text;
            break;
        }
    }
    return kinds;
}

/*
 * Splits program text into lines, code and words. Words are byte ranges into the unchanged line,
 * so a caller can map them back to its own text.
 */
#include "engine/ProgramText.h"

#include <cstring>

namespace programText {

namespace {
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

bool isSeparator(char c)
{
    // strchr also finds the terminating zero, so without the first test '\0' would count as a
    // separator.
    return c != '\0' && std::strchr(statementSeparators, c) != nullptr;
}

void toLower(char *text)
{
    for (char *p = text; *p != '\0'; ++p)
        *p = lower(*p);
}

std::string lowered(std::string text)
{
    for (char &c : text)
        c = lower(c);
    return text;
}

char *cutLine(char *line)
{
    char *nl = std::strchr(line, '\n');
    if (nl == nullptr)
        return nullptr;
    *nl = '\0';
    char *next = nl + 1;
    // Only a "\r" after the "\n" is skipped; one before it stays at the end of the cut line, where
    // it is a separator.
    if (*next == '\r')
        ++next;
    return next;
}

std::size_t codeLength(const std::string &line)
{
    const std::size_t hash = line.find('#');
    return hash == std::string::npos ? line.size() : hash;
}

void cutComment(char *line)
{
    if (char *hash = std::strchr(line, '#'))
        *hash = '\0';
}

std::vector<Word> words(const std::string &line)
{
    std::vector<Word> found;
    const std::size_t end = codeLength(line);
    for (std::size_t i = 0; i < end;) {
        if (isSeparator(line[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < end && !isSeparator(line[j]))
            ++j;
        // For "a, b" the ranges are [0,1) and [3,4).
        found.push_back({i, j});
        i = j;
    }
    return found;
}

bool startsAsNumber(const std::string &word)
{
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        ++i;
    if (i < word.size() && word[i] == '.')
        ++i;
    // "-.5" and "1khz" pass, while "-" and "+-5" do not.
    return i < word.size() && word[i] >= '0' && word[i] <= '9';
}

} // namespace programText

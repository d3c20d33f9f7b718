#include "engine/Language.h"

#include "engine/Convert.h"
#include "engine/ProgramText.h"

#include <algorithm>
#include <sstream>

namespace {

/// The edits (insert, delete, replace) from `a` to `b`.
std::size_t editDistance(const std::string &a, const std::string &b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A frequency as the engine reads one.
bool isFrequency(const std::string &word)
{
    std::string copy = word;
    double value = 0;
    return Convert().str2dbl(copy.data(), &value);
}

} // namespace

std::size_t operandCount(const std::string &keyword)
{
    std::istringstream form(statementForm(keyword));
    std::string word;
    form >> word; // the keyword itself
    std::size_t n = 0;
    while (form >> word && word != "...")
        ++n;
    return n;
}

std::string statementHint(const std::string &line)
{
    std::size_t operandsLeft = 0;
    for (const programText::Word &w : programText::words(line)) {
        if (operandsLeft > 0) {
            --operandsLeft; // the statement's own message speaks of its operands
            continue;
        }
        std::string word = programText::lowered(line.substr(w.begin, w.end - w.begin));
        if (isLanguageKeyword(word)) {
            if (word == "print")
                return std::string(); // the rest of the line is its text
            operandsLeft = operandCount(word);
            continue;
        }
        if (word.size() > 40)
            return std::string(); // no word anybody meant to type
        if (isFrequency(word))
            continue;
        if (programText::startsAsNumber(word))
            return "'" + word + "' is no frequency: frequencies are numbers of hertz, as 1000 or 2.5";
        std::string hint = "unknown statement '" + word + "'";
        // A near word only: one or two edits, and fewer than half its letters.
        std::string best;
        std::size_t bestDistance = 3;
        for (const std::string &k : languageKeywords()) {
            const std::size_t d = editDistance(word, k);
            if (d < bestDistance && d * 2 < word.size()) {
                best = k;
                bestDistance = d;
            }
        }
        if (!best.empty())
            hint += "; did you mean '" + best + "'?";
        return hint;
    }
    return std::string();
}

#include "engine/Language.h"

#include <algorithm>
#include <cctype>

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

} // namespace

std::string statementHint(const std::string &line)
{
    const std::size_t from = line.find_first_not_of(" \t");
    if (from == std::string::npos)
        return std::string();
    const std::size_t to = std::min(line.find_first_of(" \t\r", from), line.size());
    std::string word = line.substr(from, to - from);
    // Numbers start frequency lines; the rest is no statement of any kind.
    const auto c = static_cast<unsigned char>(word[0]);
    if (word[0] == '#' || std::isdigit(c) || word[0] == '.' || word[0] == '-' || word[0] == '+' || word.size() > 40)
        return std::string();
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (isLanguageKeyword(word))
        return std::string();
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

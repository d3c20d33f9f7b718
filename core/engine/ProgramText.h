#pragma once
/// A frequency program's text as the language reads it: its case, its lines,
/// its comments and the separators of its words. The engine, the editor's
/// colours and its tips all read programs through these, so that they agree
/// on what a word is.

#include <cstddef>
#include <string>
#include <vector>

namespace programText {

/// What separates statements and frequencies on a line.
inline constexpr char statementSeparators[] = ", \t\n\r";
/// What separates a statement's operands, but the last.
inline constexpr char operandSeparators[] = " \t";
/// What ends a statement's last operand: no comma, which belongs to it.
inline constexpr char lastOperand[] = " \t\n\r";

/// `c` separates statements and frequencies.
bool isSeparator(char c);

/// Lower-cases `text` in place, as the language reads every word: the
/// letters A to Z only, whatever the bytes around them.
void toLower(char *text);
std::string lowered(std::string text);

/// Cuts the text at the end of the line that starts at `line`, and gives
/// where the next line starts (past a "\r" right after the "\n"); null for
/// the last line. A lone "\r" ends no line.
char *cutLine(char *line);

/// Where the comment of `line` starts (its first "#"), or the line's length.
std::size_t codeLength(const std::string &line);
/// Cuts `line` at its first "#".
void cutComment(char *line);

/// One word of a line: bytes [begin, end).
struct Word {
    std::size_t begin;
    std::size_t end;
};

/// The words of `line` before its comment, as the interpreter splits its
/// statements and frequencies.
std::vector<Word> words(const std::string &line);

/// `word` starts as a number does (a sign, a point, then a digit), whether
/// or not the rest of it is one.
bool startsAsNumber(const std::string &word);

} // namespace programText

#pragma once
/// The language's words, from the engine's own statement table, for those
/// who show programs without running them (the editor's colours, tips and
/// completion).

#include <string>
#include <vector>

/// True when `token` (lower case) is a statement keyword of the language.
bool isLanguageKeyword(const std::string &token);

/// The form of the statement of `keyword` (lower case): the keyword and its
/// operands, as in "dwell time"; "" for a word that is no keyword.
std::string statementForm(const std::string &keyword);

/// How many words after `keyword` are its operands, from its form: "wave a
/// sine|square" has two, "repeat count ... end repeat" one.
std::size_t operandCount(const std::string &keyword);

/// Every keyword of the language, in alphabetical order.
std::vector<std::string> languageKeywords();

/// What is wrong with the first word of a program line that is neither a
/// keyword, an operand of one, nor a frequency: "unknown statement 'dwel';
/// did you mean 'dwell'?", the keyword only when one is near enough, or
/// "'1khz' is no frequency: ..." for a word that starts as a number; "" for
/// a line with no such word.
std::string statementHint(const std::string &line);

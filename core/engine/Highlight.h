#pragma once
/// The kinds of text in a program line, for the editor's colours: the
/// language's keywords, numbers with their unit letters, comments, label
/// names after `label` and `goto`, and the text of `print`.

#include <string>
#include <vector>

enum class Token : char { plain, keyword, number, comment, label, text };

/// One kind for each byte of `line` (a line without its line break).
std::vector<Token> highlightLine(const std::string &line);

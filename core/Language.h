#pragma once
/// The language's words, from the engine's own statement table, for those
/// who show programs without running them (the editor's colours).

#include <string>

/// True when `token` (lower case) is a statement keyword of the language.
bool isLanguageKeyword(const std::string &token);

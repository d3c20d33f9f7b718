#pragma once
/// Reading a program file, for the window and the runner alike: only a
/// regular file, of bounded size, and text without NUL bytes.

#include <cstddef>
#include <string>

/// The largest program file accepted: 16 MiB, many times a million steps.
constexpr std::size_t maxProgramBytes = 16u << 20;

/// Reads the program at `path` into `text`, in UTF-8: a UTF-16 file with its
/// byte order mark (as some editors save "Unicode") is turned into UTF-8,
/// and `fromUtf16`, when given, says so. False, with `error` saying why in
/// words that name the file, when it is not a readable regular file, is
/// larger than maxProgramBytes, holds a NUL byte or is broken UTF-16.
bool readProgramFile(const std::string &path, std::string &text, std::string &error, bool *fromUtf16 = nullptr);

/// Takes the bytes `data` of a program from elsewhere (`name` says where, in
/// an error) by the same rules as a program file: into `text`, or false
/// with the reason in `error`.
bool programText(std::string &data, const std::string &name, std::string &text, std::string &error,
                 bool *fromUtf16 = nullptr);

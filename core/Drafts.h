#pragma once
/// Drafts of unsaved programs, so that a crash loses no typing: one file for
/// each program (by its path; one for the program without a file), in the
/// user's state folder, written atomically.

#include <string>

/// $XDG_STATE_HOME/zelt, or ~/.local/state/zelt when that is unset.
std::string draftDir();

class Drafts {
public:
    explicit Drafts(std::string dir) : dir(std::move(dir)) {}

    /// The draft file of the program at `programPath` ("" for one without a file).
    std::string pathOf(const std::string &programPath) const;
    /// Writes the draft beside its place and renames it there; says why not in `error`.
    bool write(const std::string &programPath, const std::string &text, std::string *error) const;
    bool read(const std::string &programPath, std::string &text) const;
    void remove(const std::string &programPath) const;
    /// A draft exists, and is not older than its program's file (or that file is gone).
    bool newerThanFile(const std::string &programPath) const;

private:
    std::string dir;
};

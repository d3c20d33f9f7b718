#pragma once
/// Drafts of unsaved programs, so that a crash loses no typing: one file for
/// each program (by its path; one for the program without a file), in the
/// user's state folder, written atomically.

#include <cstdint>
#include <string>

/// The store in `dir`, the user's drafts folder (platform::UserFolders).
class Drafts {
public:
    explicit Drafts(std::string dir) : dir(std::move(dir)) {}

    /// The draft file of the program at `programPath` ("" for one without a file).
    std::string pathOf(const std::string &programPath) const;
    /// Writes the draft beside its place and renames it there; says why not
    /// in `error`. Only into a folder that is the user's alone: in any other,
    /// `refused` is set as well, and no draft is kept.
    bool write(const std::string &programPath, const std::string &text, std::string *error,
               bool *refused = nullptr) const;
    /// Reads a draft as a program file is read: only a regular file, of
    /// bounded size, without NUL bytes; says why not in `error`.
    bool read(const std::string &programPath, std::string &text, std::string *error = nullptr) const;
    void remove(const std::string &programPath) const;
    /// A draft exists, and is not older than its program's file (or that file is gone).
    bool newerThanFile(const std::string &programPath) const;
    /// The draft of the program without a file exists, and is newer than
    /// both the file at `programPath` and that file's own draft.
    bool unnamedIsNewest(const std::string &programPath) const;

private:
    std::string dir;
};

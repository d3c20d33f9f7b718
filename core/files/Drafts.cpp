#include "files/Drafts.h"

#include "files/ProgramFile.h"
#include "platform/Files.h"

#include <cstdio>

std::string Drafts::pathOf(const std::string &programPath) const
{
    if (programPath.empty())
        return dir + "/unnamed.draft";
    // FNV-1a of the path: a file name of fixed length for any path.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : programPath) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "/%016llx.draft", static_cast<unsigned long long>(h));
    return dir + name;
}

bool Drafts::write(const std::string &programPath, const std::string &text, std::string *error, bool *refused) const
{
    // Where someone else may write, a draft could be read, replaced or
    // pointed elsewhere: better none than one written there.
    if (const platform::Status mine = platform::privateFolder(dir); !mine) {
        *error = mine.text();
        if (refused != nullptr)
            *refused = true;
        return false;
    }
    const platform::Status written = platform::writeFileAtomically(pathOf(programPath), text, 0600, false);
    *error = written.text();
    return written.ok();
}

bool Drafts::read(const std::string &programPath, std::string &text, std::string *error) const
{
    std::string why;
    const bool ok = readProgramFile(pathOf(programPath), text, why);
    if (!ok && error != nullptr)
        *error = why;
    return ok;
}

void Drafts::remove(const std::string &programPath) const
{
    (void)platform::removeFile(pathOf(programPath));
}

bool Drafts::newerThanFile(const std::string &programPath) const
{
    const std::int64_t draft = platform::modifiedNs(pathOf(programPath));
    if (draft < 0)
        return false;
    if (programPath.empty())
        return true;
    const std::int64_t file = platform::modifiedNs(programPath);
    return file < 0 || file <= draft; // a tie offers it: better asked than lost
}

bool Drafts::unnamedIsNewest(const std::string &programPath) const
{
    const std::int64_t unnamed = platform::modifiedNs(pathOf(""));
    if (unnamed < 0 || programPath.empty())
        return unnamed >= 0;
    return unnamed > platform::modifiedNs(programPath) && unnamed > platform::modifiedNs(pathOf(programPath));
}

// Any file name and program text through the Palm database builder.

#include "files/FileIO.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The first line is the file name, the rest the program.
    const char *text = reinterpret_cast<const char *>(data);
    const void *nl = std::memchr(text, '\n', size);
    const std::size_t nameLen = nl != nullptr ? static_cast<const char *>(nl) - text : size;
    const std::string name(text, nameLen);
    const std::string prog = nameLen < size ? std::string(text + nameLen + 1, size - nameLen - 1) : std::string();
    const std::vector<std::uint8_t> pdb = FileIO::buildPDB(name, prog, 0);
    // A database holds its header, one record entry and the record: text and a 0 byte.
    if (pdb.size() < prog.size() + 1 || pdb.back() != 0)
        std::abort();
    return 0;
}

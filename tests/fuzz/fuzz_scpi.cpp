// Any bytes from a SCPI client, cut anywhere: the reader never overruns,
// and each message it gives has units whose headers and strings read.

#include "run/Scpi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says where the bytes are cut in two, as a socket may.
    const std::size_t cut = data[0] % size;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const std::size_t n = size - 1;
    scpi::Reader reader(4096);
    std::vector<scpi::Message> out;
    reader.feed(bytes, std::min(cut, n), out);
    reader.feed(bytes + std::min(cut, n), n - std::min(cut, n), out);
    static const char *const patterns[] = {"*IDN", "PROGram:DATA", "SYSTem:ERRor", "FETCh:STEP", "STATus:RUN"};
    for (const scpi::Message &m : out) {
        for (const scpi::Unit &u : m.units) {
            for (const char *p : patterns)
                (void)scpi::matches(u.header, p);
            std::string s;
            if (scpi::stringParameter(u.args, s))
                (void)scpi::quoted(s);
            if (u.hasBlock && u.block.size() > 4096)
                __builtin_trap(); // a block beyond the limit was taken
        }
    }
    return 0;
}

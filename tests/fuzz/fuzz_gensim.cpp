// Any byte stream through the emulator's command decoder.

#include "emulator/GenSim.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    GenSimOptions opt;
    if (size > 0)
        opt.model = static_cast<char>('0' + data[0] % 6); // models 0 to 5, valid or not
    GenSim sim(opt);
    sim.decode(data, size);
    for (const GenCommand &c : sim.commands())
        (void)GenSim::format(c);
    return 0;
}

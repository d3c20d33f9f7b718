// Whatever a device sends: the link's timed reads over a socket pair, and the
// identity taken from the bytes that came.

#include "link/DevIO.h"
#include "platform/SerialPort.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    // Small inputs only (-max_len), so the socket takes all of it at once.
    if (size > 0 && ::write(sv[1], data, size) < 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return 0;
    }
    ::close(sv[1]); // the device hangs up after its bytes: reads end without waiting
    DevIO dio;
    u8 reply[DevIO::replyLen + 1] = {};
    std::size_t got = 0;
    (void)platform::serial::readFor(sv[0], reply, DevIO::replyLen, 50, got);
    dio.takeReply(reply, static_cast<int>(got));
    u8 rest[4096];
    (void)platform::serial::readFor(sv[0], rest, sizeof rest, 50, got);
    dio.takeReply(rest, static_cast<int>(got));
    ::close(sv[0]);
    return 0;
}

#include "platform/Files.h"

#include <cerrno>

namespace platform {

bool closeStream(std::FILE *stream, std::string &reason)
{
    // As the standard tools do: output that never arrived is an error, even
    // when the program has nothing else to say.
    int error = std::fflush(stream) != 0 ? errno : 0;
    const bool failedBefore = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 && error == 0)
        error = errno;
    if (error == 0 && !failedBefore)
        return true;
    reason = error != 0 ? errorText(error) : std::string("a write failed");
    return false;
}

} // namespace platform

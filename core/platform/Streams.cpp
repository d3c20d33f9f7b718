#include "platform/Files.h"

#include <cerrno>

namespace platform {

Status closeStream(std::FILE *stream)
{
    // As the standard tools do: output that never arrived is an error, even
    // when the program has nothing else to say.
    int error = std::fflush(stream) != 0 ? errno : 0;
    const bool failedBefore = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 && error == 0)
        error = errno;
    if (error == 0 && !failedBefore)
        return Status();
    return Status::failed(error != 0 ? errorText(error) : std::string("a write failed"), error);
}

} // namespace platform

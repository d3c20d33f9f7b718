#pragma once
/// How a call of the platform layer ended: done, or failed with the
/// system's own code and its words. One type for every call that can fail
/// for a reason the user is told.

#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Status {
public:
    /// Done.
    Status() = default;
    /// Failed for the reason `words`; `code` is the system's own (errno on
    /// POSIX systems, GetLastError() on Windows), 0 for a refusal of the
    /// layer's own, such as a device where a file is asked for.
    static Status failed(std::string words, int code = 0) { return Status(std::move(words), code); }

    bool ok() const { return !bad; }
    explicit operator bool() const { return !bad; }
    /// The system's code of the failure; 0 when done, or for a refusal of the layer's own.
    int code() const { return systemCode; }
    /// The words for the failure, "" when done.
    const std::string &text() const { return words; }

private:
    Status(std::string words, int code) : bad(true), systemCode(code), words(std::move(words)) {}
    bool bad = false;
    int systemCode = 0;
    std::string words;
};

} // namespace platform

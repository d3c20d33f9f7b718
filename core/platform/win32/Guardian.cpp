#include "platform/Guardian.h"

#include "platform/Folders.h"
#include "Wide.h"

#include <windows.h>

namespace platform {

namespace {

// How long the guardian waits for the port that its program's death frees.
constexpr DWORD portFreeMs = 3000;
constexpr int restWriteMs = 1000;

} // namespace

struct Guardian::Impl {
    HANDLE pipe = nullptr;    // the write end of the orders' pipe
    HANDLE process = nullptr; // the guardian's, to hand it our own handle
    DWORD pid = 0;
};

Guardian::Guardian() : impl(std::make_unique<Impl>()) {}

Guardian::~Guardian()
{
    release();
}

bool Guardian::watching() const
{
    return impl->pipe != nullptr;
}

bool Guardian::gone()
{
    if (impl->pipe == nullptr || impl->process == nullptr || WaitForSingleObject(impl->process, 0) != WAIT_OBJECT_0)
        return false;
    release(); // nobody there to tell: only the handles go
    return true;
}

long Guardian::processId() const
{
    return static_cast<long>(impl->pid);
}

std::string Guardian::program()
{
    const std::string beside = executableDir() + "\\zelt-guard.exe";
    const DWORD a = GetFileAttributesW(wide(beside).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0 ? beside : std::string();
}

bool Guardian::start(serial::Handle, const std::string &port, bool exclusive, const std::vector<u8> &resting,
                     std::string &why)
{
    release();
    const std::string path = program();
    if (path.empty()) {
        why = "the guardian program zelt-guard.exe is missing";
        return false;
    }
    // The read end alone is inherited, as the guardian's standard input.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        why = "no pipe for the guardian: " + systemMessage(GetLastError());
        return false;
    }
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = readEnd;
    si.hStdOutput = nullptr;
    si.hStdError = nullptr;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + wide(path) + L"\"";
    // No console, and out of the console's process group: Ctrl+C and
    // Ctrl+Break are for the program, which rests the generator itself.
    const BOOL made = CreateProcessW(wide(path).c_str(), &cmd[0], nullptr, nullptr, TRUE,
                                     CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr,
                                     &si, &pi);
    const DWORD madeError = GetLastError();
    CloseHandle(readEnd);
    if (!made) {
        CloseHandle(writeEnd);
        why = "the guardian cannot start: " + systemMessage(madeError);
        return false;
    }
    CloseHandle(pi.hThread);
    // Our process as the guardian sees it: it waits on it before it opens the port.
    HANDLE remote = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), pi.hProcess, &remote, SYNCHRONIZE, FALSE, 0);
    GuardOrders o;
    o.resting = resting;
    o.port = port;
    o.exclusive = exclusive;
    o.parent = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(remote));
    const std::string message = encodeOrders(o);
    DWORD written = 0;
    if (!WriteFile(writeEnd, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) ||
        written != message.size()) {
        why = "the guardian cannot be told: " + systemMessage(GetLastError());
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        CloseHandle(writeEnd);
        return false;
    }
    impl->pipe = writeEnd;
    impl->process = pi.hProcess;
    impl->pid = pi.dwProcessId;
    return true;
}

void Guardian::release()
{
    if (impl->pipe == nullptr)
        return;
    const char rested = restedByte;
    DWORD written = 0;
    WriteFile(impl->pipe, &rested, 1, &written, nullptr);
    CloseHandle(impl->pipe);
    CloseHandle(impl->process);
    impl->pipe = nullptr;
    impl->process = nullptr;
    impl->pid = 0;
}

int Guardian::serve()
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    OrdersReader reader;
    char buf[512];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0)
            break; // the program has gone
        const OrdersReader::Heard heard = reader.take(buf, n);
        if (heard != OrdersReader::Heard::more)
            return heard == OrdersReader::Heard::rested ? 0 : 2;
    }
    if (!reader.complete())
        return 1;
    const GuardOrders &o = reader.orders();
    // The port is free once the program's process has gone with its handles.
    HANDLE parent = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(o.parent));
    if (parent != nullptr)
        WaitForSingleObject(parent, portFreeMs);
    const ULONGLONG end = GetTickCount64() + portFreeMs;
    serial::Handle h = serial::invalidHandle;
    for (;;) {
        const Status opened = serial::open(o.port.c_str(), h, nullptr);
        if (opened || opened.code() != ERROR_ACCESS_DENIED || GetTickCount64() >= end)
            break;
        Sleep(10);
    }
    if (h == serial::invalidHandle)
        return 1;
    serial::purgeOutput(h);
    // Sent, not just handed to the driver, before the handle closes.
    if (serial::writeAll(h, o.resting.data(), o.resting.size(), restWriteMs))
        FlushFileBuffers(reinterpret_cast<HANDLE>(h));
    serial::close(h, false);
    return 0;
}

} // namespace platform

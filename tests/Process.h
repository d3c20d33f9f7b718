#pragma once
// A program of this project run as a user runs it, with its output captured.

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class Process {
public:
    /// With `errTerminal`, standard error is a terminal (a pseudo-terminal)
    /// instead of a pipe. `env` sets variables for the program alone. With
    /// `input`, standard input is a pipe that send() writes to. With
    /// `ownGroup`, the program is a process group of its own, as a shell's
    /// job is: a test that stops it must, since the kernel hangs up every
    /// process of a group with a stopped member once the group loses its
    /// last parent outside it (the shell that started the test run, say).
    Process(const std::string &exe, std::vector<std::string> args, bool errTerminal = false,
            const std::vector<std::pair<std::string, std::string>> &env = {}, bool input = false,
            bool ownGroup = false)
    {
        int out[2], err[2], in[2] = {-1, -1};
        if (pipe(out) != 0 || pipe(err) != 0 || (input && pipe(in) != 0))
            return;
        std::string terminal;
        if (errTerminal) {
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
                return;
            terminal = ptsname(master);
            ::close(err[0]);
            err[0] = master;
        }
        pid = fork();
        if (pid == 0 && ownGroup)
            setpgid(0, 0);
        else if (pid > 0 && ownGroup)
            setpgid(pid, pid); // also here, so that it holds before the test's first signal
        if (pid == 0) {
            if (input) {
                dup2(in[0], STDIN_FILENO);
                ::close(in[0]);
                ::close(in[1]);
            }
            dup2(out[1], STDOUT_FILENO);
            if (!terminal.empty()) {
                const int t = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
                dup2(t, STDERR_FILENO);
                ::close(t);
            } else {
                dup2(err[1], STDERR_FILENO);
            }
            for (int fd : {out[0], out[1], err[0], err[1]})
                ::close(fd);
            for (const auto &[name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char *> argv;
            std::string path = exe;
            argv.push_back(path.data());
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        outFd = out[0];
        errFd = err[0];
        if (input) {
            ::close(in[0]);
            inFd = in[1];
        }
    }
    ~Process()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {outFd, errFd, inFd})
            if (fd >= 0)
                ::close(fd);
    }

    /// Writes `text` to the program's standard input (made with `input`).
    bool send(const std::string &text)
    {
        std::signal(SIGPIPE, SIG_IGN); // a program that went is a false here, not the test's end
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(inFd, text.data() + done, text.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    /// One line of standard output, or "" after `ms` without one.
    std::string line(int ms = 5000)
    {
        std::string l;
        char c;
        for (;;) {
            pollfd p{outFd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0 || ::read(outFd, &c, 1) != 1)
                return l;
            if (c == '\n')
                return l;
            l += c;
        }
    }

    /// Sends `sig` (0: none) and waits up to `ms` for the exit status; -1 if it did not end.
    int finish(int sig = 0, int ms = 10000)
    {
        if (sig != 0)
            kill(pid, sig);
        for (int waited = 0; waited <= ms; waited += 5) {
            drain();
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                drain();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(5000);
        }
        return -1;
    }

    std::string out; ///< standard output not taken by line(), once finished
    std::string err; ///< standard error, once finished
    pid_t pid = -1;

private:
    void drain()
    {
        for (auto [fd, text] : {std::pair{outFd, &out}, {errFd, &err}}) {
            char buf[4096];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0)
                    break;
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                text->append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int outFd = -1;
    int errFd = -1;
    int inFd = -1;
};

/// The id of a process that has ended, for what must tell a live one from a gone one.
inline long deadPid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

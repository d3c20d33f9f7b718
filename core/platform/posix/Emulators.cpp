#include "platform/Emulators.h"

#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <climits>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Announcements are read whole or not at all: a line longer than this is no announcement.
constexpr std::size_t maxAnnouncementBytes = 4096;

// A folder of ours: made private if missing, refused if someone else owns it
// or may write to it (a shared /tmp lets anyone make it first).
bool ownDir(const std::string &dir, bool create)
{
    if (create)
        mkdir(dir.c_str(), 0700);
    struct stat sb {};
    return lstat(dir.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == getuid() &&
           (sb.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool alive(long pid)
{
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A port is a character device under /dev, wherever its name points.
bool devicePort(const std::string &port)
{
    char real[PATH_MAX];
    struct stat sb {};
    return realpath(port.c_str(), real) != nullptr && std::strncmp(real, "/dev/", 5) == 0 &&
           stat(real, &sb) == 0 && S_ISCHR(sb.st_mode);
}

// An announcement the user's own emulator wrote: a regular file of the user's.
bool readAnnouncement(const std::string &path, EmulatorInfo &e)
{
    struct stat sb {};
    std::string text;
    if (lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != getuid() ||
        !platform::readRegularFile(path, maxAnnouncementBytes, text))
        return false;
    e.pid = -1;
    e.model = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("pid=", 0) == 0)
            e.pid = std::strtol(line.c_str() + 4, nullptr, 10);
        else if (line.rfind("port=", 0) == 0)
            e.port = line.substr(5);
        else if (line.rfind("model=", 0) == 0 && line.size() == 7)
            e.model = line[6];
    }
    return alive(e.pid) && e.model >= '1' && e.model <= '4' && devicePort(e.port);
}

} // namespace

long currentProcessId()
{
    return static_cast<long>(getpid());
}

std::string announceEmulator(const std::string &dir, const EmulatorInfo &e)
{
    if (!ownDir(dir, true))
        return "";
    const std::string path = dir + "/gensim-" + std::to_string(e.pid);
    const std::string text =
        "pid=" + std::to_string(e.pid) + "\nport=" + e.port + "\nmodel=" + std::string(1, e.model) + "\n";
    return platform::writeFileAtomically(path, text, 0600) ? path : "";
}

std::vector<EmulatorInfo> findEmulators(const std::string &dir)
{
    std::vector<EmulatorInfo> found;
    // Read only where the writer would have written.
    if (!ownDir(dir, false))
        return found;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.rfind("gensim-", 0) != 0 || name.find_first_of(".~") != std::string::npos)
            continue;
        EmulatorInfo e;
        if (readAnnouncement(dir + "/" + name, e))
            found.push_back(e);
    }
    closedir(d);
    std::sort(found.begin(), found.end(), [](const EmulatorInfo &a, const EmulatorInfo &b) { return a.pid < b.pid; });
    return found;
}

} // namespace platform

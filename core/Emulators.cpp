/*
 * Lets running emulators be found through small text files, one for each process, in a folder of
 * the user. announceEmulator writes pid, port and model and returns the file's path, or an empty
 * string on failure; findEmulators reads the files back and leaves out those whose process is gone
 * or whose fields do not fit.
 */
#include "Emulators.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder of ours: made private if missing, refused if someone else owns it
// (a shared /tmp lets anyone make it first).
bool ownDir(const std::string &dir)
{
    // A folder that exists already is no failure, so the result is not looked at and the check
    // below decides. lstat does not follow a symbolic link, so a link in the folder's place is
    // refused.
    mkdir(dir.c_str(), 0700);
    struct stat sb {};
    return lstat(dir.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == getuid();
}

bool alive(long pid)
{
    // Signal 0 sends nothing and only asks whether the process exists; EPERM means it does, under
    // another user.
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace

std::string emulatorDir()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/')
        return std::string(runtime) + "/zelt";
    return "/tmp/zelt-" + std::to_string(getuid());
}

std::string announceEmulator(const std::string &dir, const EmulatorInfo &e)
{
    if (!ownDir(dir))
        return "";
    const std::string path = dir + "/gensim-" + std::to_string(e.pid);
    // findEmulators skips names with a dot, so a half-written file is not read.
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "pid=" << e.pid << "\nport=" << e.port << "\nmodel=" << e.model << "\n";
        if (!out.flush()) {
            std::remove(tmp.c_str());
            return "";
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return "";
    }
    return path;
}

std::vector<EmulatorInfo> findEmulators(const std::string &dir)
{
    std::vector<EmulatorInfo> found;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.rfind("gensim-", 0) != 0 || name.find('.') != std::string::npos)
            continue;
        std::ifstream in(dir + "/" + name);
        EmulatorInfo e;
        // These values fail the test at the end, so a file without a pid or model line is dropped.
        e.pid = -1;
        e.model = 0;
        for (std::string line; std::getline(in, line) && line.size() < 4096;) {
            if (line.rfind("pid=", 0) == 0)
                e.pid = std::strtol(line.c_str() + 4, nullptr, 10);
            else if (line.rfind("port=", 0) == 0)
                e.port = line.substr(5);
            else if (line.rfind("model=", 0) == 0 && line.size() == 7)
                e.model = line[6];
        }
        if (alive(e.pid) && e.port.rfind("/dev/", 0) == 0 && e.model >= '0' && e.model <= '9')
            found.push_back(e);
    }
    closedir(d);
    std::sort(found.begin(), found.end(), [](const EmulatorInfo &a, const EmulatorInfo &b) { return a.pid < b.pid; });
    return found;
}

/*
 * Looks up one key in settings text and hands back its decoded value. The path overload loads the
 * text and passes it to the stream overload, which does the search: each line is trimmed, split at
 * its first '=' and, on a match, unescaped. The scan ends at the first match or the first group
 * header, so of two equal keys the earlier one wins.
 */
#include "ConfigFile.h"

#include "files/Settings.h"

#include <cstdlib>
#include <sstream>

namespace {

std::string trim(const std::string &s)
{
    const std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    const std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string unescape(const std::string &raw)
{
    std::string v = raw;
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it stands.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

} // namespace

bool readConfigValue(const std::string &path, const std::string &key, std::string &value, std::string &error)
{
    std::string text;
    if (!readSettingsText(path, text, error))
        return false;
    std::istringstream in(text);
    return readConfigValue(in, key, value);
}

bool readConfigValue(std::istream &in, const std::string &key, std::string &value)
{
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t[0] == '[')
            return false; // the keys of the top come first
        // Later equals signs belong to the value: a=b=c gives the key a and the value b=c.
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos || trim(t.substr(0, eq)) != key)
            continue;
        value = unescape(trim(t.substr(eq + 1)));
        return true;
    }
    return false;
}


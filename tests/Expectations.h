#pragma once
// The "# expect KEY: VALUE" lines that programs of the examples and of the
// language's cases carry about their own outcome.

#include <map>
#include <sstream>
#include <string>
#include <vector>

/// KEY to VALUE for each "# expect KEY: VALUE" line of `text`.
inline std::map<std::string, std::string> expectations(const std::string &text)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    const std::string mark = "# expect ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(mark, 0) != 0)
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        out[line.substr(mark.size(), colon - mark.size())] = value;
    }
    return out;
}

/// The rows of a steps CSV (a plan or a run's log) without their first
/// column, the time: what was played, whenever it was.
inline std::vector<std::string> stepsWithoutTimes(const std::string &csv)
{
    std::istringstream rows(csv);
    std::vector<std::string> steps;
    for (std::string row; std::getline(rows, row);)
        steps.push_back(row.substr(row.find(',') + 1));
    return steps;
}

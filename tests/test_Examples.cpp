// Every program in examples/ is played through the engine against the
// emulator, and its outcome is what the program's own "# expect" lines say:
//   # expect check: OK                (or the first line of its error)
//   # expect estimate: 0h0m6s         (or "unknown")
//   # expect bytes: 4E 00 12 75 ...   (between the start and the rest; short programs only)

#include "EngineFixture.h"
#include "Expectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

std::vector<std::string> examples()
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(std::string(ZELT_SOURCE_DIR) + "/examples"))
        if (e.path().extension() == ".frq")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Example : public EngineTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(Example, HasTheOutcomeItSays)
{
    std::ifstream in(std::string(ZELT_SOURCE_DIR) + "/examples/" + GetParam());
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const auto expect = expectations(text);
    ASSERT_EQ(expect.count("check"), 1u) << "no \"# expect check:\" line";
    ASSERT_EQ(expect.count("estimate"), 1u) << "no \"# expect estimate:\" line";

    FGen &f = run(text, &clock);
    const std::string error = rec.label(DisplayTarget::ErrorArea);
    EXPECT_EQ(f.outcome().testPassed ? "OK" : error.substr(0, error.find('\n')), expect.at("check"));
    char total[40];
    FGen::millis2HourStr(f.outcome().totalMs / 1000, total, sizeof total);
    EXPECT_EQ(f.outcome().totalKnown ? std::string(total) : "unknown", expect.at("estimate"));
    if (expect.count("bytes") != 0) {
        EXPECT_EQ(programBytes(), expect.at("bytes"));
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, Example, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                             std::string n = i.param.substr(0, i.param.find('.'));
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace

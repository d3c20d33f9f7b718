// The user's folders, as an environment places them.

#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>

namespace {

// One environment and the folders it should give. A variable left out of env is unset, which
// differs from one set to an empty text.
struct FoldersCase {
    const char *name;
    std::map<std::string, std::string> env;
    platform::UserFolders want;
};

void PrintTo(const FoldersCase &c, std::ostream *os)
{
    *os << c.name;
}

class UserFolders : public ::testing::TestWithParam<FoldersCase> {};

TEST_P(UserFolders, FollowTheEnvironmentGiven)
{
    const auto &env = GetParam().env;
    // Stands in for getenv: null for an unset name, otherwise a pointer into the map, which stays
    // valid because the parameter outlives the call.
    const platform::UserFolders got = platform::UserFolders::from([&](const char *name) -> const char * {
        const auto at = env.find(name);
        return at == env.end() ? nullptr : at->second.c_str();
    });
    EXPECT_EQ(got.settings, GetParam().want.settings);
    EXPECT_EQ(got.drafts, GetParam().want.drafts);
    EXPECT_EQ(got.runtime, GetParam().want.runtime);
}

// The runtime folder when XDG_RUNTIME_DIR gives none. The user's number is part of the name, so
// user 1000 gets /tmp/zelt-1000.
const std::string tmpRuntime = "/tmp/zelt-" + std::to_string(getuid());

// The XDG variables win over HOME only when they hold an absolute path. The last row gives
// relative ones and an empty one, and expects the same folders as HOME alone.
INSTANTIATE_TEST_SUITE_P(Table, UserFolders, ::testing::Values(
    FoldersCase{"HomeOnly", {{"HOME", "/home/u"}},
                {"/home/u/.config/zelt", "/home/u/.local/state/zelt", tmpRuntime}},
    FoldersCase{"Xdg",
                {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_STATE_HOME", "/s"},
                 {"XDG_RUNTIME_DIR", "/run/user/1000"}},
                {"/c/zelt", "/s/zelt", "/run/user/1000/zelt"}},
    FoldersCase{"RelativeXdgIsIgnored",
                {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_STATE_HOME", ""}, {"XDG_RUNTIME_DIR", "r"}},
                {"/home/u/.config/zelt", "/home/u/.local/state/zelt", tmpRuntime}}));

TEST(Folders, TheProgramsOwnFolderIsWhereItRuns)
{
    // Compared as text, so a trailing slash or a path through a link would differ from the build's
    // folder.
    EXPECT_EQ(platform::executableDir(), ZELT_BIN_DIR);
}

} // namespace

#include "app/StartUp.h"

#include <gtest/gtest.h>

namespace {

struct ModeCase
{
    QStringList arguments;
    bool serverMode;
};

class ServerModeArgument : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(ServerModeArgument, OnlyAnExactCapitalDAsFirstArgument)
{
    EXPECT_EQ(IsServerModeArgument(GetParam().arguments), GetParam().serverMode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerModeArgument,
    ::testing::Values(ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("D")}, true},
                      ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("D"), QStringLiteral("x")}, true},
                      ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("d")}, false},
                      ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("D2")}, false},
                      ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("x"), QStringLiteral("D")}, false},
                      ModeCase{{QStringLiteral("pZorvik")}, false}, ModeCase{{}, false}));

} // namespace

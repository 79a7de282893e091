#include "app/StartUp.h"
#include "ui/Interaction.h"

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

struct OptionsCase
{
    QStringList arguments;
    bool unattended;
    bool quitAfterStart;
    bool serverMode;
};

class StartOptions : public ::testing::TestWithParam<OptionsCase>
{
};

// The program's own options may stand anywhere; what remains keeps server mode's "D first" rule.
TEST_P(StartOptions, OptionsAreTakenOutAndTheRestKeepsItsMeaning)
{
    const TStartOptions options = ParseStartOptions(GetParam().arguments);
    EXPECT_EQ(options.Unattended, GetParam().unattended);
    EXPECT_EQ(options.QuitAfterStart, GetParam().quitAfterStart);
    EXPECT_EQ(IsServerModeArgument(options.Arguments), GetParam().serverMode);
    EXPECT_FALSE(options.Arguments.mid(1).contains(QStringLiteral("--unattended")));
}

const QString kProgram = QStringLiteral("pZorvik");
const QString kUnattended = QStringLiteral("--unattended");
const QString kQuit = QStringLiteral("--quit-after-start");
const QString kD = QStringLiteral("D");

INSTANTIATE_TEST_SUITE_P(Table, StartOptions,
                         ::testing::Values(OptionsCase{{kProgram}, false, false, false},
                                           OptionsCase{{kProgram, kUnattended}, true, false, false},
                                           OptionsCase{{kProgram, kUnattended, kD}, true, false, true},
                                           OptionsCase{{kProgram, kD, kUnattended, kQuit}, true, true, true},
                                           OptionsCase{{kProgram, kQuit, QStringLiteral("x"), kD}, false, true, false},
                                           // The program's own path is never an option.
                                           OptionsCase{{kUnattended}, false, false, false},
                                           OptionsCase{
                                               {kProgram, QStringLiteral("--UNATTENDED")}, false, false, false}));

} // namespace

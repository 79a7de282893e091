/*
 * Table-driven tests for two start-up rules: which argument lists count as server mode, and how
 * the start-up parser takes the program's own flags out of the list. Each row pairs an argument
 * list with the expected result. The second suite runs the server-mode check again on the list
 * left after parsing, so the two rules are tested together. The first element is the program path
 * and is never read as an option or as the mode letter.
 */
#include "app/StartUp.h"
#include "ui/Interaction.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// One row of the server-mode table: the whole argument list, including the program path, and
// whether it counts as server mode.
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

// Only a capital "D" in second place counts, even with more arguments after it; lowercase "d",
// "D2", a "D" further along, a list with only the path and an empty list all give false.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerModeArgument,
    ::testing::Values(ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("D")}, true},
                      ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("D"), QStringLiteral("x")}, true},
                      ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("d")}, false},
                      ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("D2")}, false},
                      ModeCase{{QStringLiteral("pZorvik"), QStringLiteral("x"), QStringLiteral("D")}, false},
                      ModeCase{{QStringLiteral("pZorvik")}, false}, ModeCase{{}, false}));

// The option rows below are built from these exact spellings, so the parser is checked against the
// strings it must match.
const QString kProgram = QStringLiteral("pZorvik");
const QString kUnattended = QStringLiteral("--unattended");
const QString kQuit = QStringLiteral("--quit-after-start");
const QString kD = QStringLiteral("D");
const QString kOnline = QStringLiteral("--assume-online");
const QString kOffline = QStringLiteral("--assume-offline");

// assumeOnline stays empty when neither connectivity flag is given; its default lets most rows
// leave it out.
struct OptionsCase
{
    QStringList arguments;
    bool unattended;
    bool quitAfterStart;
    bool serverMode;
    std::optional<bool> assumeOnline = std::nullopt;
};

class StartOptions : public ::testing::TestWithParam<OptionsCase>
{
};

// The program's own options may stand anywhere; what remains keeps server mode's "D first" rule.
TEST_P(StartOptions, OptionsAreTakenOutAndTheRestKeepsItsMeaning)
{
    // Server mode is judged on the list left after parsing, so removing flags must not move "D"
    // out of second place.
    const TStartOptions options = ParseStartOptions(GetParam().arguments);
    EXPECT_EQ(options.Unattended, GetParam().unattended);
    EXPECT_EQ(options.QuitAfterStart, GetParam().quitAfterStart);
    EXPECT_EQ(IsServerModeArgument(options.Arguments), GetParam().serverMode);
    EXPECT_EQ(options.AssumeOnline, GetParam().assumeOnline);
    // mid(1) skips the program path, so a first element that looks like an option, as in the rows
    // with only kUnattended or kOnline, stays in place and is not counted against the parser.
    for (const QString& option : {kUnattended, kQuit, kOnline, kOffline})
        EXPECT_FALSE(options.Arguments.mid(1).contains(option)) << option.toStdString();
}

// Flags before or after "D" are removed without moving it, so {kProgram, kUnattended, kD} is still
// server mode; an "x" before "D" still blocks it; matching is case-sensitive, as "--UNATTENDED"
// shows.
INSTANTIATE_TEST_SUITE_P(Table, StartOptions,
                         ::testing::Values(OptionsCase{{kProgram}, false, false, false},
                                           OptionsCase{{kProgram, kUnattended}, true, false, false},
                                           OptionsCase{{kProgram, kUnattended, kD}, true, false, true},
                                           OptionsCase{{kProgram, kD, kUnattended, kQuit}, true, true, true},
                                           OptionsCase{{kProgram, kQuit, QStringLiteral("x"), kD}, false, true, false},
                                           // The program's own path is never an option.
                                           OptionsCase{{kUnattended}, false, false, false},
                                           OptionsCase{{kProgram, QStringLiteral("--UNATTENDED")}, false, false, false},
                                           OptionsCase{{kProgram, kOnline, kD}, false, false, true, true},
                                           OptionsCase{{kProgram, kD, kOffline}, false, false, true, false},
                                           // The last of the two wins.
                                           OptionsCase{{kProgram, kOnline, kOffline}, false, false, false, false},
                                           OptionsCase{{kOnline}, false, false, false}));

} // namespace

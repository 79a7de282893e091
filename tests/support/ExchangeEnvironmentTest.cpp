// The shared exchange environment is made once per program: a program whose first test needs no database must
// still get one for a later test that does.
#include "ExchangeEnvironment.h"

#include <QFileInfo>
#include <gtest/gtest.h>

TEST(ExchangeEnvironment, MakesTheDatabaseForTheFirstCallThatAsksForIt)
{
    auto& first = exchangetest::TExchangeEnvironment::Get(false);
    ASSERT_TRUE(first.Error().isEmpty()) << first.Error().toStdString();
    EXPECT_FALSE(first.HasDatabase());
    EXPECT_FALSE(QFileInfo::exists(first.File(QStringLiteral("data/ZORVIK_P.FDB"))));

    auto& second = exchangetest::TExchangeEnvironment::Get(true);
    EXPECT_EQ(&second, &first);
    ASSERT_TRUE(second.Error().isEmpty()) << second.Error().toStdString();
    EXPECT_TRUE(second.HasDatabase());
    EXPECT_TRUE(QFileInfo::exists(second.File(QStringLiteral("data/ZORVIK_P.FDB"))));

    // A later call without the wish keeps what is there.
    EXPECT_TRUE(exchangetest::TExchangeEnvironment::Get(false).HasDatabase());
}

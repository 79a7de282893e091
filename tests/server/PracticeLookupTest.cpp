// A practice request without a name: the server asks the national system (the simulator, through the real
// libMavu.so) for the practice's name, sending the values of a request made while no doctor is logged in, and
// stores the name that comes back. A doctor who is logged in keeps his own values.
#include "ExchangeEnvironment.h"
#include "ScopedAppServices.h"
#include "accounts/UserInfo.h"
#include "db/Sql.h"
#include "nomenclatures/Nomenclatures.h"
#include "server/DServer.h"

#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

exchangetest::TExchangeEnvironment& Env()
{
    return exchangetest::TExchangeEnvironment::Get(true);
}

// The code-list requests are sent with the current user record's sender values, as the application sends them.
struct TCurrentUserIdentity : IAppServices
{
    TNomenclatureIdentity NomenclatureIdentity() override
    {
        return {CurrentUser().Sender, CurrentUser().UIN, exchangetest::kDoctor};
    }
};

TEST(PracticeLookup, APracticeWithoutANameIsNamedByTheNationalSystem)
{
    ASSERT_TRUE(Env().Error().isEmpty()) << Env().Error().toStdString();
    ASSERT_TRUE(Env().HasDatabase());
    InstallNomenclatures();
    Env().Sim().Reset();
    Env().Sim().ClearJournal();
    TCurrentUserIdentity identity;
    testsupport::TScopedAppServices services{identity};
    ClearCurrentUser();
    CurrentUser().ID = 7;
    CurrentUser().Sender = QStringLiteral("2");
    CurrentUser().UIN = QStringLiteral("0123456789");

    const QString practice = QStringLiteral("1601000001"); // tests/sim/fixtures/practices.json
    ExecQuery(QStringLiteral("DELETE FROM PRACTICES WHERE PRACTICE = :P"), TParamList{{QStringLiteral("P"), practice}});
    EXPECT_EQ(
        TDServer::GetInstance().ProcessMessage(
            QStringLiteral(R"({"messageType":"dsmt_Practice","params":{"practice":"%1","name":""}})").arg(practice)),
        QStringLiteral(R"({"messageType":"dsmt_Ask","params":{}})"));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM PRACTICES WHERE ID = :ID"),
                             TParamList{{QStringLiteral("ID"), TDServer::GetInstance().ActivePracticeID()}})
                  .toString(),
              QStringLiteral("ДКЦ Тест Пловдив ЕООД"));

    int asked = 0;
    for (const QJsonObject& e : Env().Sim().Journal()) {
        if (e.value(QStringLiteral("endpoint")).toString() != QStringLiteral("practice"))
            continue;
        ++asked;
        const QString body = e.value(QStringLiteral("body")).toString();
        EXPECT_TRUE(body.contains(QStringLiteral("<mavu:senderId value=\"0000000000\"/>"))) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("<mavu:practiceNumber value=\"%1\"/>").arg(practice)));
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CurrentUser().Sender, QStringLiteral("2"));
    EXPECT_EQ(CurrentUser().UIN, QStringLiteral("0123456789"));

    TDServer::InstanceFree();
    ClearCurrentUser();
}

} // namespace

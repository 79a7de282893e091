// A practice request without a name: the server asks the national system (the simulator, through the real
// libMavu.so) for the practice's name, sending the values of a request made while no doctor is logged in, and
// stores the name that comes back. The session of the logged-in doctor is never touched by the look-up: a doctor who
// is logged in keeps his own values, and a login handled while the look-up waits for its answer keeps what it set.
#include "ExchangeEnvironment.h"
#include "SessionServerHost.h"
#include "TestSession.h"
#include "common/TextUtils.h"
#include "db/Sql.h"
#include "nomenclatures/Nomenclatures.h"
#include "server/DServer.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace {

exchangetest::TExchangeEnvironment& Env()
{
    return exchangetest::TExchangeEnvironment::Get(true);
}

const QString kPractice = QStringLiteral("1601000001"); // tests/sim/fixtures/practices.json

QString PracticeRequest()
{
    return QStringLiteral(R"({"messageType":"dsmt_Practice","params":{"practice":"%1","name":""}})").arg(kPractice);
}

// The doctor logged in before a practice request.
TUserInfo LoggedInDoctor()
{
    TUserInfo user;
    user.ID = 7;
    user.UIN = QStringLiteral("0123456789");
    user.Sender = QStringLiteral("2");
    return user;
}

// The server's exchanges go with the simulator's doctor certificate; its remote logins go into `host`'s session.
void PrepareServer(testsupport::TSessionServerHost& host)
{
    InstallNomenclatures();
    Env().Sim().Reset();
    Env().Sim().ClearJournal();
    ExecQuery(QStringLiteral("DELETE FROM PRACTICES WHERE PRACTICE = :P"),
              TParamList{{QStringLiteral("P"), kPractice}});
    TDServer::GetInstance().SetHost(&host);
    TDServer::GetInstance().SetExchangeContextSource([] {
        TExchangeContext context;
        context.CertificateNumber = exchangetest::kDoctor;
        return context;
    });
}

// Every practice request of the journal carried the stand-in sender and the practice number; answers how many.
int CheckPracticeRequests()
{
    int asked = 0;
    for (const QJsonObject& e : Env().Sim().Journal()) {
        if (e.value(QStringLiteral("endpoint")).toString() != QStringLiteral("practice"))
            continue;
        ++asked;
        const QString body = e.value(QStringLiteral("body")).toString();
        EXPECT_TRUE(body.contains(QStringLiteral("<mavu:senderId value=\"0000000000\"/>"))) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("<mavu:practiceNumber value=\"%1\"/>").arg(kPractice)));
    }
    return asked;
}

TEST(PracticeLookup, APracticeWithoutANameIsNamedByTheNationalSystem)
{
    ASSERT_TRUE(Env().Error().isEmpty()) << Env().Error().toStdString();
    ASSERT_TRUE(Env().HasDatabase());
    testsupport::TTestSession session(LoggedInDoctor());
    testsupport::TSessionServerHost host(session);
    PrepareServer(host);

    EXPECT_EQ(TDServer::GetInstance().ProcessMessage(PracticeRequest()),
              QStringLiteral(R"({"messageType":"dsmt_Ask","params":{}})"));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM PRACTICES WHERE ID = :ID"),
                             TParamList{{QStringLiteral("ID"), TDServer::GetInstance().ActivePracticeID()}})
                  .toString(),
              QStringLiteral("ДКЦ Тест Пловдив ЕООД"));

    EXPECT_EQ(CheckPracticeRequests(), 1);
    EXPECT_EQ(session.User().Sender, QStringLiteral("2"));
    EXPECT_EQ(session.User().UIN, QStringLiteral("0123456789"));

    TDServer::InstanceFree();
}

// The look-up's answer is delayed; the exchange waits processing events, and a login request arrives meanwhile
// (as another connection's request would). Whatever happened before and during the wait, the session afterwards is what
// the last login made it, or what it was.
TEST(PracticeLookup, ALoginWhileTheLookUpWaitsKeepsWhatItSet)
{
    ASSERT_TRUE(Env().Error().isEmpty()) << Env().Error().toStdString();
    ASSERT_TRUE(Env().HasDatabase());
    int argc = 1;
    char name[] = "practice_lookup";
    char* argv[] = {name, nullptr};
    std::optional<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app.emplace(argc, argv);

    struct Case
    {
        const char* name;
        bool loggedInBefore;     // doctor "2" / "0123456789" logged in before the look-up
        const char* loginDuring; // the login sent while the look-up waits; null: none
        QString sender;          // the session's fields afterwards
        QString uin;
    };
    const QString speciality = QStringLiteral("1051");
    const std::vector<Case> cases = {
        {"nobody logged in, a login during the wait", false, "wait-doc-a", InterpretSpecialityAsSender(speciality),
         QStringLiteral("8001010001")},
        {"a doctor logged in, another logs in during the wait", true, "wait-doc-b",
         InterpretSpecialityAsSender(speciality), QStringLiteral("8001010002")},
        {"a doctor logged in, nobody else", true, nullptr, QStringLiteral("2"), QStringLiteral("0123456789")},
    };
    testsupport::TTestSession session;
    testsupport::TSessionServerHost host(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareServer(host);
        Env().Sim().Control(R"({"faults": {"practice": {"delay": 1.5}}})");
        session.LogOut();
        if (c.loggedInBefore)
            session.LogIn(LoggedInDoctor());
        const QString uin = c.uin;
        bool loginHandled = false;
        if (c.loginDuring) {
            const QString login = QString::fromLatin1(c.loginDuring);
            QTimer::singleShot(300, [&loginHandled, login, uin, speciality] {
                const QString reply = TDServer::GetInstance().ProcessMessage(
                    QStringLiteral(R"({"messageType":"dsmt_UserLogin","params":{"login":"%1","pass":"secret",)"
                                   R"("fullName":"Д-р Чакащ","uin":"%2","specilaity":"%3"}})")
                        .arg(login, uin, speciality));
                EXPECT_EQ(reply, QStringLiteral(R"({"messageType":"dsmt_Ask","params":{}})"));
                loginHandled = true;
            });
        }

        EXPECT_EQ(TDServer::GetInstance().ProcessMessage(PracticeRequest()),
                  QStringLiteral(R"({"messageType":"dsmt_Ask","params":{}})"));
        EXPECT_EQ(loginHandled, c.loginDuring != nullptr);
        EXPECT_EQ(CheckPracticeRequests(), 1);
        EXPECT_EQ(session.User().Sender, c.sender);
        EXPECT_EQ(session.User().UIN, c.uin);

        TDServer::InstanceFree();
    }
}

} // namespace

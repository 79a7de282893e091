// The integration server over loopback on real databases made by the installation check: real QTcpSocket clients
// in the event loop, a host standing in for the main window whose editor can be held open with a nested event
// loop. Covers the handlers (practice, login, new prescription), the wire's error replies, request assembly
// across reads, the size and time limits, the code page, the client allow-list and a fuzz run of mutated
// requests.
#include "server/DServer.h"

#include "AccountFixture.h"
#include "AppFolder.h"
#include "NomenclatureFixtures.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "accounts/PasswordHash.h"
#include "accounts/UserInfo.h"
#include "common/Connectivity.h"
#include "common/Settings.h"
#include "db/FBConnection.h"
#include "db/FBDatabase.h"
#include "db/Sql.h"
#include "nomenclatures/NomenclatureRegistry.h"
#include "server/RequestAssembler.h"
#include "services/ErrorReport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

using testsupport::ScopedAppDir;

const QString kAsk = QStringLiteral(R"({"messageType":"dsmt_Ask","params":{}})");
const QString kBadJson = QStringLiteral(R"({"messageType":"dsmt_Cancel","params":{"error":"Bad json format!"}})");
const QString kWrongType = QStringLiteral(R"({"messageType":"dsmt_Cancel","params":{"error":"wrong message type!"}})");
const QString kAlreadyOpen =
    QStringLiteral(R"({"messageType":"dsmt_Cancel","params":{"error":"Already has open form about new recipe."}})");
const QString kAdded = QStringLiteral(R"({"messageType":"dsmt_Ask","params":{"msg":"new recipe added."}})");
const QString kCanceled = QStringLiteral(R"({"messageType":"dsmt_Ask","params":{"msg":"new recipe canceled."}})");

QByteArray Cp1251(const QString& text)
{
    return TWireCodec(QStringLiteral("windows-1251")).Encode(text);
}

// The main window as the server sees it. The editor can be held open: DSAddRecipe then runs a nested event loop,
// as the modal editor does, and inside it `whileOpen` (the test's steps while the editor is open); the editor
// closes when those return.
class TFakeHost : public IServerHost
{
public:
    explicit TFakeHost(TUserSession& session) : fSession(session) {}
    void RemoteLogin(TUserInfo account) override
    {
        fSession.LogIn(std::move(account));
        afterLogins.push_back(fSession.User().ID);
    }
    bool DSAddRecipe(const TAddRecipeParams& params) override
    {
        received.push_back(params);
        if (whileOpen) {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [this, &loop] {
                const std::function<void()> steps = std::exchange(whileOpen, nullptr);
                steps();
                loop.quit();
            });
            loop.exec();
        }
        return saved;
    }

    std::vector<int> afterLogins;
    std::vector<TAddRecipeParams> received;
    std::function<void()> whileOpen;
    bool saved = true;

private:
    TUserSession& fSession;
};

// A client of the server: writes requests and collects the replies, cut into JSON values as they arrive.
class TClient
{
public:
    explicit TClient(quint16 port, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
    {
        QObject::connect(&fSocket, &QTcpSocket::readyRead, [this] {
            for (const TRequestAssembler::TValue& value : fCutter.Feed(fSocket.readAll()))
                fReplies.append(value.bytes);
        });
        fSocket.connectToHost(address, port);
    }
    bool WaitConnected()
    {
        return QTest::qWaitFor([this] { return Connected(); }, 5000);
    }
    bool Connected() const { return fSocket.state() == QAbstractSocket::ConnectedState; }
    bool WaitDisconnected()
    {
        return QTest::qWaitFor([this] { return fSocket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }
    void Send(const QByteArray& bytes)
    {
        fSocket.write(bytes);
        EXPECT_TRUE(QTest::qWaitFor([this] { return fSocket.bytesToWrite() == 0; }, 5000));
    }
    void Send(const QString& request) { Send(Cp1251(request)); }
    bool WaitReplies(int count, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return fReplies.size() >= count; }, timeoutMs);
    }
    // The replies so far as text of the wire's code page.
    QStringList Replies() const
    {
        QStringList texts;
        for (const QByteArray& reply : fReplies)
            texts.append(TWireCodec(QStringLiteral("windows-1251")).Decode(reply).value_or(QStringLiteral("<?>")));
        return texts;
    }
    // Sends the request and answers its one reply (empty when none came within the time).
    QString Ask(const QString& request)
    {
        const qsizetype before = fReplies.size();
        Send(request);
        if (!WaitReplies(static_cast<int>(before) + 1))
            return {};
        return Replies().at(before);
    }

private:
    QTcpSocket fSocket;
    TRequestAssembler fCutter{64 * 1024 * 1024};
    QList<QByteArray> fReplies;
};

QString PracticeRequest(const QString& practice, const QString& name, const QString& uic = QStringLiteral("121"))
{
    return QStringLiteral(
               R"({"messageType":"dsmt_Practice","params":{"practice":"%1","practiceUic":"%2","name":"%3"}})")
        .arg(practice, uic, name);
}

QString LoginRequest(const QString& login, const QString& pass, const QString& extra = {})
{
    return QStringLiteral(R"({"messageType":"dsmt_UserLogin","params":{"login":"%1","pass":"%2"%3}})")
        .arg(login, pass, extra);
}

const QString kAddRecipe = QStringLiteral(
    R"({"messageType":"dsmt_AddRecipe","params":{"idnType":"2","idn":"7501020018","name":"Мария","surname":"Петрова","gender":2,"area":"03","city":"Варна","birthDate":"02.01.1975"}})");

int Count(const QString& table)
{
    return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
}

// Every log file of the application folder, as one text.
QString AllLogs(const ScopedAppDir& app)
{
    QString text;
    QDirIterator it(app.File(QStringLiteral("logs")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        text += testsupport::ReadFileText(it.next());
    return text;
}

class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apptest::CreateInstallation(app);
        session.LogOut();
        Start(Options());
    }
    void TearDown() override
    {
        TDServer::DeactivateServerMode();
        TErravoServiceZorvik::FreeInstance();
        session.LogOut();
        TFBConnection::InstanceFree();
    }

    static TServerOptions Options()
    {
        TServerOptions options;
        options.port = 0;
        options.requestTimeoutMs = 300;
        return options;
    }
    void Start(const TServerOptions& options)
    {
        TDServer::GetInstance().SetHost(&host);
        ASSERT_TRUE(TDServer::GetInstance().StartListening(options));
    }
    static TDServer& Server() { return TDServer::GetInstance(); }
    std::unique_ptr<TClient> Connect()
    {
        auto client = std::make_unique<TClient>(Server().ServerPort());
        EXPECT_TRUE(client->WaitConnected());
        return client;
    }

    ScopedAppDir app;
    testsupport::TTestSession session;
    TFakeHost host{session};
};

TEST_F(ServerTest, APracticeIsCreatedOnceAndSelectedByEveryRequestForIt)
{
    auto client = Connect();
    EXPECT_EQ(client->Ask(PracticeRequest(QStringLiteral("2201234567"), QStringLiteral("ИП Здраве"))), kAsk);
    const int first = Server().ActivePracticeID();
    ASSERT_NE(first, 0);
    EXPECT_EQ(client->Ask(PracticeRequest(QStringLiteral("2202222222"), QStringLiteral("ИП Второ"))), kAsk);
    const int second = Server().ActivePracticeID();
    EXPECT_NE(second, first);

    // Known again: success, nothing stored changes, and it is the active practice once more.
    EXPECT_EQ(
        client->Ask(PracticeRequest(QStringLiteral("2201234567"), QStringLiteral("Друго име"), QStringLiteral("999"))),
        kAsk);
    EXPECT_EQ(Server().ActivePracticeID(), first);
    EXPECT_EQ(Count(QStringLiteral("PRACTICES")), 2);
    auto q = OpenQuery(QStringLiteral("SELECT PRACTICE, PRACTICE_UIC, NAME FROM PRACTICES WHERE ID = :ID"),
                       TParamList{{QStringLiteral("ID"), first}});
    EXPECT_EQ(q->Field(0).toString(), QStringLiteral("2201234567"));
    EXPECT_EQ(q->Field(1).toString(), QStringLiteral("121"));
    EXPECT_EQ(q->Field(2).toString(), QStringLiteral("ИП Здраве"));
    q->Release();
}

TEST_F(ServerTest, AnApostropheInEveryValueIsStoredAsText)
{
    auto client = Connect();
    const QString practice = QStringLiteral("22'01");
    EXPECT_EQ(client->Ask(PracticeRequest(practice, QStringLiteral("O'Neil' ); DELETE FROM ACCOUNT; --"),
                                          QStringLiteral("1'2"))),
              kAsk);
    const int practiceId = Server().ActivePracticeID();
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM PRACTICES WHERE PRACTICE = :P"),
                             TParamList{{QStringLiteral("P"), practice}})
                  .toString(),
              QStringLiteral("O'Neil' ); DELETE FROM ACCOUNT; --"));
    // The same number finds the same row: the look-up is not broken by the apostrophe either.
    EXPECT_EQ(client->Ask(PracticeRequest(practice, QStringLiteral("x"))), kAsk);
    EXPECT_EQ(Server().ActivePracticeID(), practiceId);

    EXPECT_EQ(client->Ask(LoginRequest(QStringLiteral("d'oc"), QStringLiteral("p'w"),
                                       QStringLiteral(R"(,"fullName":"Д-р O'Hara","uin":"01'","phone":"0'2",)"
                                                      R"("specilaity":"10'5","rhif":"0'3","rhifRegion":"0'4")"))),
              kAsk);
    auto q = OpenQuery(QStringLiteral("SELECT LOGIN, FULL_NAME, UIN, PHONE, SPECILAITY, RHIF, RHIF_REGION, PRACTICE_ID "
                                      "FROM ACCOUNT WHERE ID = :ID"),
                       TParamList{{QStringLiteral("ID"), Server().ActiveUserID()}});
    ASSERT_FALSE(q->Eof());
    const QStringList expected = {QStringLiteral("d'oc"), QStringLiteral("Д-р O'Hara"), QStringLiteral("01'"),
                                  QStringLiteral("0'2"),  QStringLiteral("10'5"),       QStringLiteral("0'3"),
                                  QStringLiteral("0'4")};
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(q->Field(i).toString(), expected[i]) << i;
    EXPECT_EQ(q->Field(7).toInt(), practiceId);
    q->Release();
    EXPECT_EQ(client->Ask(LoginRequest(QStringLiteral("d'oc"), QStringLiteral("p'w"))), kAsk);
    EXPECT_EQ(accounttest::AccountCount(), 1);
}

TEST_F(ServerTest, ALoginSelectsItsAccountOrCreatesOneWithAHashedPassword)
{
    auto client = Connect();
    // Before any practice the account belongs to practice 0.
    EXPECT_EQ(client->Ask(LoginRequest(QStringLiteral("doctor"), QStringLiteral("Secret-1"),
                                       QStringLiteral(R"(,"fullName":"Д-р Иван Петров","UIN":"0123456789")"))),
              kAsk);
    const int first = Server().ActiveUserID();
    ASSERT_NE(first, 0);
    EXPECT_EQ(session.User().ID, first);
    EXPECT_EQ(session.User().Name, QStringLiteral("Д-р Иван Петров"));
    EXPECT_EQ(session.User().UIN, QStringLiteral("0123456789"));
    EXPECT_EQ(session.User().PracticeID, 0);
    EXPECT_EQ(host.afterLogins, std::vector<int>({first}));
    const QString stored = accounttest::StoredPass(first);
    EXPECT_TRUE(IsPasswordHash(stored)) << stored.toStdString();
    EXPECT_TRUE(VerifyPassword(QStringLiteral("Secret-1"), stored));

    struct Case
    {
        const char* login;
        const char* pass;
        bool newAccount;
        const char* selected; // the login of the account that the session then holds
    };
    // The login compares as in the login window, without regard to letter case; the password exactly. An
    // existing login with another password is a new account.
    const Case cases[] = {
        {"doctor", "Secret-1", false, "doctor"}, {"doctor", "secret-1", true, "doctor"},
        {"Doctor", "Secret-1", false, "doctor"}, {"DOCTOR", "secret-1", false, "doctor"},
        {"Doctor", "Secret-2", true, "Doctor"},  {"doctor", "Secret-2", false, "Doctor"},
    };
    int accounts = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(client->Ask(LoginRequest(QString::fromUtf8(c.login), QString::fromUtf8(c.pass))), kAsk) << c.login;
        accounts += c.newAccount ? 1 : 0;
        EXPECT_EQ(accounttest::AccountCount(), accounts) << c.login << " " << c.pass;
        EXPECT_EQ(session.User().ID, Server().ActiveUserID());
        EXPECT_EQ(session.User().LoginName, QString::fromUtf8(c.selected));
        EXPECT_TRUE(VerifyPassword(QString::fromUtf8(c.pass), session.User().Passwd));
    }
    EXPECT_EQ(host.afterLogins.size(), 7u);
    // A login the database refuses (longer than the column) gets no reply and is logged, without its password.
    client->Send(LoginRequest(QString(120, u'x'), QStringLiteral("Secret-1")));
    EXPECT_EQ(client->Ask(kWrongType), kWrongType);
    EXPECT_EQ(accounttest::AccountCount(), accounts);
    const QString logs = AllLogs(app);
    EXPECT_TRUE(logs.contains(QStringLiteral("Handling dsmt_UserLogin failed"))) << logs.toStdString();
    EXPECT_FALSE(logs.contains(QStringLiteral("ecret-1"))) << logs.toStdString();
}

// What reaches the database matters, not only what stays there: a clear password written and hashed over a moment
// later is in the database's pages and in every backup made meanwhile. A trigger records each value written.
TEST_F(ServerTest, AnAccountItCreatesNeverHoldsThePasswordInClearText)
{
    TFBDatabase& db = TFBConnection::GetInstance()->Database();
    db.ExecuteImmediate(QStringLiteral("CREATE TABLE PASS_WRITTEN (PASS VARCHAR(1000))"));
    db.CommitRetaining();
    db.ExecuteImmediate(QStringLiteral("CREATE TRIGGER T_PASS_WRITTEN FOR ACCOUNT BEFORE INSERT OR UPDATE AS\n"
                                       "BEGIN INSERT INTO PASS_WRITTEN (PASS) VALUES (NEW.PASS); END"));
    db.CommitRetaining();

    auto client = Connect();
    // A new login, then a known login with another password (another new account).
    EXPECT_EQ(client->Ask(LoginRequest(QStringLiteral("doctor"), QStringLiteral("Secret-1"))), kAsk);
    EXPECT_EQ(client->Ask(LoginRequest(QStringLiteral("doctor"), QStringLiteral("Secret-2"))), kAsk);
    EXPECT_EQ(accounttest::AccountCount(), 2);

    QStringList written;
    auto q = OpenQuery(QStringLiteral("SELECT PASS FROM PASS_WRITTEN"), std::nullopt);
    for (; !q->Eof(); q->Next())
        written << q->Field(0).toString();
    q->Release();
    EXPECT_GE(written.size(), 2);
    for (const QString& value : written) {
        EXPECT_TRUE(IsPasswordHash(value)) << value.toStdString();
        EXPECT_FALSE(value.contains(QStringLiteral("Secret"))) << value.toStdString();
    }
}

TEST_F(ServerTest, ALoginTakesTheActivePracticeTheFundsSpecialityCodeAndRehashesAnOlderClearTextPassword)
{
    SetAssumedOnline(false);
    NomenclatureRegistry().Clear();
    nomtest::WriteSettings(app);
    nomtest::WriteCache(
        *nomtest::MakeList(QStringLiteral("CL006"), {{QStringLiteral("1051"),
                                                      QStringLiteral("Обща медицина"),
                                                      {{QStringLiteral("nhif_code"), QStringLiteral("00")}}},
                                                     {QStringLiteral("2021"),
                                                      QStringLiteral("Кардиология"),
                                                      {{QStringLiteral("nhif_code"), QStringLiteral("05")}}}}));
    const int old = accounttest::AddUser(QStringLiteral("old"), QStringLiteral("plain"));
    auto client = Connect();
    EXPECT_EQ(client->Ask(PracticeRequest(QStringLiteral("2201234567"), QStringLiteral("ИП"))), kAsk);
    EXPECT_EQ(client->Ask(LoginRequest(QStringLiteral("old"), QStringLiteral("plain"))), kAsk);
    EXPECT_EQ(Server().ActiveUserID(), old);
    EXPECT_EQ(accounttest::AccountCount(), 1);
    EXPECT_TRUE(IsPasswordHash(accounttest::StoredPass(old)));

    EXPECT_EQ(client->Ask(
                  LoginRequest(QStringLiteral("new"), QStringLiteral("p"), QStringLiteral(R"(,"specilaity":"2021")"))),
              kAsk);
    EXPECT_EQ(session.User().PracticeID, Server().ActivePracticeID());
    EXPECT_EQ(session.User().Practice, QStringLiteral("2201234567"));
    EXPECT_EQ(session.User().Speciality, QStringLiteral("2021"));
    EXPECT_EQ(session.User().nhifCode, QStringLiteral("05"));
    // A speciality that CL006 lacks leaves the fund's code empty.
    EXPECT_EQ(client->Ask(LoginRequest(QStringLiteral("other"), QStringLiteral("p"),
                                       QStringLiteral(R"(,"specilaity":"9999")"))),
              kAsk);
    EXPECT_EQ(session.User().nhifCode, QString());
    NomenclatureRegistry().Clear();
}

TEST_F(ServerTest, TheEditorOpensWithThePatientAndItsReplyComesWhenItCloses)
{
    auto first = Connect();
    auto second = Connect();
    host.saved = false;
    EXPECT_EQ(first->Ask(kAddRecipe), kCanceled);
    ASSERT_EQ(host.received.size(), 1u);
    const TAddRecipeParams& patient = host.received[0];
    EXPECT_EQ(patient.idnType, 2);
    EXPECT_EQ(patient.idn, QStringLiteral("7501020018"));
    EXPECT_EQ(patient.name, QStringLiteral("Мария"));
    EXPECT_EQ(patient.surname, QStringLiteral("Петрова"));
    EXPECT_EQ(patient.gender, 2);
    EXPECT_EQ(patient.area, QStringLiteral("03"));
    EXPECT_EQ(patient.city, QStringLiteral("Варна"));
    EXPECT_EQ(patient.birthDate, QStringLiteral("02.01.1975"));
    EXPECT_TRUE(patient.middleName.isEmpty());

    host.saved = true;
    host.whileOpen = [&] {
        EXPECT_TRUE(Server().HasOpenNewRecipe());
        // Refused at once, on another connection and on the same one; so is a practice that would change under the
        // editor, while requests that change nothing are answered meanwhile.
        EXPECT_EQ(second->Ask(kAddRecipe), kAlreadyOpen);
        EXPECT_EQ(second->Ask(PracticeRequest(QStringLiteral("2201234567"), QStringLiteral("ИП"))), kAlreadyOpen);
        EXPECT_EQ(second->Ask(kWrongType), kWrongType);
        EXPECT_EQ(first->Ask(kAddRecipe), kAlreadyOpen);
        // The open editor's own reply has not come yet.
        EXPECT_EQ(first->Replies(), QStringList({kCanceled, kAlreadyOpen}));
    };
    first->Send(kAddRecipe);
    ASSERT_TRUE(first->WaitReplies(3));
    EXPECT_EQ(first->Replies(), QStringList({kCanceled, kAlreadyOpen, kAdded}));
    EXPECT_EQ(host.received.size(), 2u);
    EXPECT_FALSE(Server().HasOpenNewRecipe());
    EXPECT_EQ(second->Ask(kAddRecipe), kAdded);
    EXPECT_EQ(second->Replies(), QStringList({kAlreadyOpen, kAlreadyOpen, kWrongType, kAdded}));
}

TEST_F(ServerTest, WireErrorsAndRequestsWithoutReply)
{
    struct Case
    {
        const char* request;
        const char* reply; // empty: none
    };
    const Case cases[] = {
        {"not json at all", R"({"messageType":"dsmt_Cancel","params":{"error":"Bad json format!"}})"},
        {R"({"messageType":"dsmt_Practice","params":{"practice":1,}})",
         R"({"messageType":"dsmt_Cancel","params":{"error":"Bad json format!"}})"},
        {"{]", R"({"messageType":"dsmt_Cancel","params":{"error":"Bad json format!"}})"},
        {R"({"messageType":"dsmt_Ask","params":{}})",
         R"({"messageType":"dsmt_Cancel","params":{"error":"wrong message type!"}})"},
        {R"({"messageType":"dsmt_Cancel","params":{"error":"x"}})",
         R"({"messageType":"dsmt_Cancel","params":{"error":"wrong message type!"}})"},
        {R"({"messageType":"dsmt_Unknown","params":{}})",
         R"({"messageType":"dsmt_Cancel","params":{"error":"wrong message type!"}})"},
        {R"(["dsmt_Practice",{}])", R"({"messageType":"dsmt_Cancel","params":{"error":"wrong message type!"}})"},
        {R"("dsmt_Practice")", R"({"messageType":"dsmt_Cancel","params":{"error":"wrong message type!"}})"},
        {"42", R"({"messageType":"dsmt_Cancel","params":{"error":"wrong message type!"}})"},
        {R"({"messageType":"dsmt_CheckRecipeStatus","params":{}})", ""},
        // No params object, and a value the database refuses (longer than the column): no reply, logged.
        {R"({"messageType":"dsmt_Practice"})", ""},
        {R"({"messageType":"dsmt_Practice","params":{"practice":"123456789012345678901234567890","name":"n"}})", ""},
    };
    auto client = Connect();
    QStringList expected;
    for (const Case& c : cases) {
        client->Send(QByteArray(c.request));
        if (*c.reply)
            expected.append(QString::fromUtf8(c.reply));
        // A request that gets a reply after each case shows that the case wrote nothing more and that the
        // connection is still served.
        client->Send(QByteArray("{\"messageType\":\"dsmt_Cancel\",\"params\":{}}"));
        expected.append(kWrongType);
        ASSERT_TRUE(client->WaitReplies(static_cast<int>(expected.size()))) << c.request;
        EXPECT_EQ(client->Replies(), expected) << c.request;
    }
    EXPECT_EQ(Count(QStringLiteral("PRACTICES")), 0);
    const QString log = testsupport::ReadFileText(app.File(QStringLiteral("logs/Server.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("no params object"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Handling dsmt_Practice failed"))) << log.toStdString();
}

TEST_F(ServerTest, RequestsAreAssembledAcrossReadsAndSeparatedWithinOne)
{
    auto client = Connect();
    const QByteArray request = Cp1251(PracticeRequest(QStringLiteral("2201234567"), QStringLiteral("ИП Здраве")));
    // Split inside a Cyrillic name; the server reads the first part before the rest is written.
    const qsizetype cut = request.indexOf("\xc7");
    client->Send(request.left(cut));
    QTest::qWait(100);
    client->Send(request.mid(cut));
    ASSERT_TRUE(client->WaitReplies(1));
    // Two requests in one write: two replies, in order.
    client->Send(Cp1251(kWrongType) + "\r\n" + request);
    ASSERT_TRUE(client->WaitReplies(3));
    client->Send(QByteArray("{\"messageType\":\"dsmt_Ask\",\"params\":{}}"));
    ASSERT_TRUE(client->WaitReplies(4));
    EXPECT_EQ(client->Replies(), QStringList({kAsk, kWrongType, kAsk, kWrongType}));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM PRACTICES")).toString(), QStringLiteral("ИП Здраве"));
    EXPECT_EQ(Count(QStringLiteral("PRACTICES")), 1);
}

TEST_F(ServerTest, OversizeAndSlowRequestsAreRefusedAndTheConnectionGoesOn)
{
    auto client = Connect();
    QByteArray big = "{\"messageType\":\"dsmt_Practice\",\"params\":{\"name\":\"";
    big += QByteArray(1024 * 1024, 'x') + "\",\"practice\":\"1\"}}";
    client->Send(big);
    client->Send(QByteArray("{\"messageType\":\"dsmt_Ask\",\"params\":{}}"));
    ASSERT_TRUE(client->WaitReplies(2));
    EXPECT_EQ(client->Replies(), QStringList({kBadJson, kWrongType}));
    EXPECT_EQ(Count(QStringLiteral("PRACTICES")), 0);

    // Half a request and then silence: refused when the time limit (300 ms here) has passed.
    client->Send(QByteArray("{\"messageType\":\"dsmt_Pra"));
    ASSERT_TRUE(client->WaitReplies(3, 5000));
    EXPECT_EQ(client->Replies().at(2), kBadJson);
    EXPECT_EQ(client->Ask(kWrongType), kWrongType);
    EXPECT_EQ(client->Replies().size(), 4);
    const QString log = testsupport::ReadFileText(app.File(QStringLiteral("logs/Server.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("exceeds 1048576 bytes"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("within 300 ms"))) << log.toStdString();
}

TEST_F(ServerTest, TheServerStopsAndClosesItsConnections)
{
    auto client = Connect();
    const quint16 port = Server().ServerPort();
    EXPECT_EQ(client->Ask(kWrongType), kWrongType);
    TDServer::DeactivateServerMode();
    EXPECT_FALSE(TDServer::Exists());
    EXPECT_TRUE(client->WaitDisconnected());
    TClient late(port);
    EXPECT_FALSE(QTest::qWaitFor([&] { return late.Connected(); }, 300));
    TDServer::DeactivateServerMode();
}

TEST_F(ServerTest, StoppingWhileTheEditorIsOpenWaitsForItToClose)
{
    auto client = Connect();
    host.whileOpen = [&] {
        TDServer::DeactivateServerMode();
        EXPECT_FALSE(TDServer::Exists());
        EXPECT_TRUE(client->WaitDisconnected());
    };
    client->Send(kAddRecipe);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.received.size() == 1 && !host.whileOpen; }, 5000));
    QTest::qWait(50);
    EXPECT_TRUE(client->Replies().isEmpty());
    // A new server starts cleanly after the old one went.
    Start(Options());
    auto next = Connect();
    EXPECT_EQ(next->Ask(kWrongType), kWrongType);
    EXPECT_FALSE(Server().HasOpenNewRecipe());
}

// The doctor and the practice an open editor saves for stay as they were: a login or practice request is refused
// while it is open, and carried out before it opens and after it has closed.
TEST_F(ServerTest, TheDoctorAndThePracticeDoNotChangeUnderAnOpenEditor)
{
    auto client = Connect();
    auto other = Connect();
    EXPECT_EQ(client->Ask(PracticeRequest(QStringLiteral("2201234567"), QStringLiteral("ИП Първо"))), kAsk);
    const int practice = Server().ActivePracticeID();
    EXPECT_EQ(client->Ask(LoginRequest(QStringLiteral("first"), QStringLiteral("p1"))), kAsk);
    const int first = session.User().ID;
    ASSERT_NE(first, 0);

    int doctorAtSave = 0;
    host.whileOpen = [&] {
        // On another connection and on the editor's own one alike.
        EXPECT_EQ(other->Ask(LoginRequest(QStringLiteral("second"), QStringLiteral("p2"))), kAlreadyOpen);
        EXPECT_EQ(other->Ask(LoginRequest(QStringLiteral("first"), QStringLiteral("p1"))), kAlreadyOpen);
        EXPECT_EQ(other->Ask(PracticeRequest(QStringLiteral("2209999999"), QStringLiteral("ИП Второ"))), kAlreadyOpen);
        client->Send(PracticeRequest(QStringLiteral("2201234567"), QStringLiteral("ИП Първо")));
        EXPECT_TRUE(client->WaitReplies(3));
        doctorAtSave = session.User().ID;
    };
    client->Send(kAddRecipe);
    ASSERT_TRUE(client->WaitReplies(4));
    EXPECT_EQ(client->Replies().mid(2), QStringList({kAlreadyOpen, kAdded}));
    EXPECT_EQ(doctorAtSave, first);
    EXPECT_EQ(session.User().ID, first);
    EXPECT_EQ(Server().ActiveUserID(), first);
    EXPECT_EQ(Server().ActivePracticeID(), practice);
    EXPECT_EQ(accounttest::AccountCount(), 1);
    EXPECT_EQ(Count(QStringLiteral("PRACTICES")), 1);
    EXPECT_EQ(host.afterLogins, std::vector<int>({first}));
    EXPECT_TRUE(testsupport::ReadFileText(app.File(QStringLiteral("logs/Server.log")))
                    .contains(QStringLiteral("Refused dsmt_UserLogin while the prescription editor is open.")));

    // Once it has closed, the same requests are carried out, and the next editor is the new doctor's.
    EXPECT_EQ(other->Ask(PracticeRequest(QStringLiteral("2209999999"), QStringLiteral("ИП Второ"))), kAsk);
    EXPECT_EQ(other->Ask(LoginRequest(QStringLiteral("second"), QStringLiteral("p2"))), kAsk);
    const int second = session.User().ID;
    EXPECT_NE(second, first);
    host.whileOpen = [&] { doctorAtSave = session.User().ID; };
    EXPECT_EQ(other->Ask(kAddRecipe), kAdded);
    EXPECT_EQ(doctorAtSave, second);
}

// A handler's error is logged and queued for the error-report service (nothing is shown; the server goes on);
// the same error again is reported once.
TEST_F(ServerTest, HandlerErrorsAreQueuedForTheErrorReportOnce)
{
    TErravoServiceZorvik::FreeInstance();
    auto client = Connect();
    const QString tooLong =
        QStringLiteral(R"({"messageType":"dsmt_Practice","params":{"practice":"123456789012345678901234567890"}})");
    for (const QString& request : {tooLong, tooLong, QStringLiteral(R"({"messageType":"dsmt_Practice"})"), tooLong}) {
        client->Send(request);
        EXPECT_EQ(client->Ask(kWrongType), kWrongType);
    }
    ASSERT_TRUE(TErravoServiceZorvik::HasInstance());
    const std::vector<const TErravoServiceMessage*> reports = TErravoServiceZorvik::Instance().Messages();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0]->MessageText.startsWith(QStringLiteral("Handling dsmt_Practice failed")))
        << reports[0]->MessageText.toStdString();
    EXPECT_TRUE(reports[1]->MessageText.contains(QStringLiteral("no params object")))
        << reports[1]->MessageText.toStdString();
    EXPECT_EQ(reports[2]->MessageText, reports[0]->MessageText);
    EXPECT_FALSE(reports[0]->StackTrace.isEmpty());
    EXPECT_EQ(reports[0]->ProductName, QStringLiteral("Zorvik P"));
    EXPECT_EQ(Count(QStringLiteral("PRACTICES")), 0);
}

// Bad input on one connection gets the specified answer or is closed, another client is served meanwhile, and
// nothing reaches the database.
TEST_F(ServerTest, BadInputIsAnsweredOrClosedAndOthersAreServed)
{
    QByteArray binary;
    QRandomGenerator random(28);
    for (int i = 0; i < 4096; ++i)
        binary.append(static_cast<char>(random.bounded(256)));
    const QByteArray twoMiB = "{\"messageType\":\"dsmt_Practice\",\"params\":{\"practice\":\"1\",\"name\":\"" +
                              QByteArray(2 * 1024 * 1024, 'x') + "\"}}";
    struct Case
    {
        const char* what;
        QByteArray bytes;
        int dripMs; // > 0: one byte at a time, this far apart
    };
    const Case cases[] = {
        {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"binary", binary, 0},
        {"2 MiB request", twoMiB, 0},
        {"one byte a second", Cp1251(PracticeRequest(QStringLiteral("2201234567"), QStringLiteral("n"))).left(3), 1000},
        {"unbalanced", "{\"messageType\":\"dsmt_Practice\",\"params\":{{{{[[[[", 0},
    };
    auto good = Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = Connect();
        if (c.dripMs > 0) {
            for (const char byte : c.bytes) {
                bad->Send(QByteArray(1, byte));
                // Served while the drip goes on.
                EXPECT_EQ(good->Ask(kWrongType), kWrongType);
                QTest::qWait(c.dripMs);
            }
        } else {
            bad->Send(c.bytes);
            EXPECT_EQ(good->Ask(kWrongType), kWrongType);
        }
        // Whatever was incomplete is refused by the time limit (300 ms here).
        QTest::qWait(500);
        const QStringList replies = bad->Replies();
        EXPECT_TRUE(!replies.isEmpty() || !bad->Connected());
        for (const QString& reply : replies)
            EXPECT_TRUE(reply == kBadJson || reply == kWrongType) << reply.toStdString();
        if (bad->Connected())
            EXPECT_EQ(bad->Ask(kWrongType), kWrongType);
        EXPECT_EQ(good->Ask(kWrongType), kWrongType);
    }
    EXPECT_EQ(Count(QStringLiteral("PRACTICES")), 0);
    EXPECT_EQ(Count(QStringLiteral("ACCOUNT")), 0);
}

class ServerLimitsTest : public ServerTest
{
protected:
    void SetUp() override
    {
        apptest::CreateInstallation(app);
        session.LogOut();
    }
    QString Log() const { return testsupport::ReadFileText(app.File(QStringLiteral("logs/Server.log"))); }
};

// Connections beyond the limit are closed at once, unless one that never completed a request makes room; one that
// never completes a request is closed after the idle time; a client that was served stays.
TEST_F(ServerLimitsTest, ConnectionsAreBoundedAndIdleOnesGiveWay)
{
    TServerOptions options = Options();
    options.maxConnections = 2;
    options.idleTimeoutMs = 1500;
    Start(options);
    auto served = Connect();
    EXPECT_EQ(served->Ask(kWrongType), kWrongType);
    auto idle = Connect();
    // Both places are taken and the idle one has just come: the newcomer is closed at once.
    TClient refused(Server().ServerPort());
    EXPECT_TRUE(refused.WaitDisconnected());
    EXPECT_TRUE(Log().contains(QStringLiteral("connections are open already"))) << Log().toStdString();

    // Given its time, the idle one makes room for a client that asks.
    QTest::qWait(400);
    auto next = Connect();
    EXPECT_EQ(next->Ask(kWrongType), kWrongType);
    EXPECT_TRUE(idle->WaitDisconnected());
    EXPECT_TRUE(Log().contains(QStringLiteral("to make room"))) << Log().toStdString();
    // Served clients are never made to give way: now the newcomer is closed.
    QTest::qWait(400);
    TClient third(Server().ServerPort());
    EXPECT_TRUE(third.WaitDisconnected());
    EXPECT_EQ(served->Ask(kWrongType), kWrongType);
    EXPECT_EQ(next->Ask(kWrongType), kWrongType);

    // A connection that says nothing is closed after the idle time; one that was served is not.
    TDServer::DeactivateServerMode();
    options.maxConnections = 16;
    options.idleTimeoutMs = 300;
    Start(options);
    auto silent = Connect();
    auto talker = Connect();
    EXPECT_EQ(talker->Ask(kWrongType), kWrongType);
    EXPECT_TRUE(silent->WaitDisconnected());
    QTest::qWait(400);
    EXPECT_TRUE(talker->Connected());
    EXPECT_EQ(talker->Ask(kWrongType), kWrongType);
    EXPECT_TRUE(Log().contains(QStringLiteral("no complete request within 300 ms"))) << Log().toStdString();
}

// The requests held for all connections together stay within their bound: the connection that would go beyond it
// is closed, the others go on.
TEST_F(ServerLimitsTest, BufferedRequestBytesAreBoundedForAllConnections)
{
    TServerOptions options = Options();
    options.maxBufferedBytes = 96 * 1024;
    options.requestTimeoutMs = 5000;
    Start(options);
    const QByteArray head = "{\"messageType\":\"dsmt_Ask\",\"params\":{\"msg\":\"";
    const QByteArray part(60 * 1024, 'x');
    auto first = Connect();
    auto second = Connect();
    first->Send(head + part);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Server().BufferedBytes() >= head.size() + part.size(); }, 5000));
    second->Send(head + part);
    EXPECT_TRUE(second->WaitDisconnected());
    EXPECT_TRUE(second->Replies().isEmpty());
    first->Send(QByteArray("\"}}"));
    ASSERT_TRUE(first->WaitReplies(1));
    EXPECT_EQ(first->Replies(), QStringList({kWrongType}));
    EXPECT_TRUE(Log().contains(QStringLiteral("would exceed 98304 bytes"))) << Log().toStdString();
    // What the closed connection held no longer counts.
    EXPECT_EQ(Server().BufferedBytes(), 0);
    auto third = Connect();
    third->Send(head + part + "\"}}");
    ASSERT_TRUE(third->WaitReplies(1));
    EXPECT_EQ(third->Replies(), QStringList({kWrongType}));
}

// A client that writes requests and never reads the replies is closed once they pile up, instead of their
// growing without end in the server's memory.
TEST_F(ServerLimitsTest, AClientThatDoesNotReadItsRepliesIsClosed)
{
    TServerOptions options = Options();
    options.maxRequestBytes = 4096;
    Start(options);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Server().ServerPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    QByteArray requests;
    for (int i = 0; i < 4096; ++i)
        requests += "{\"messageType\":\"dsmt_Ask\",\"params\":{}}";
    // Each request is one of 40 bytes and its reply is longer: writing on until the server closes the connection.
    bool closed = false;
    QElapsedTimer clock;
    clock.start();
    while (!closed && clock.elapsed() < 30000) {
        // At the server's pace, so that the requests waiting to be handled stay well within their own bound.
        if (Server().BufferedBytes() < requests.size()) {
            const ssize_t n = ::send(fd, requests.constData(), static_cast<size_t>(requests.size()), MSG_NOSIGNAL);
            closed = n < 0 && errno != EAGAIN && errno != EINPROGRESS;
        }
        QTest::qWait(1);
    }
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Log().contains(QStringLiteral("does not read its replies"))) << Log().toStdString();
    EXPECT_EQ(Server().BufferedBytes(), 0);
    auto client = Connect();
    EXPECT_EQ(client->Ask(kWrongType), kWrongType);
}

// The server as the main window starts it: options from pSettings.ini.
class ServerSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apptest::CreateInstallation(app);
        session.LogOut();
    }
    void TearDown() override
    {
        TDServer::DeactivateServerMode();
        TFBConnection::InstanceFree();
    }
    void WriteServerSettings(const QString& lines)
    {
        ASSERT_TRUE(testsupport::WriteFileBytes(app.File(QStringLiteral("pSettings.ini")),
                                                (QStringLiteral("[debug]\ntrace=0\n[server]\n") + lines).toUtf8()));
    }

    ScopedAppDir app;
    testsupport::TTestSession session;
    TFakeHost host{session};
};

TEST_F(ServerSettingsTest, UTF8IsSelectableAndUndecodableBytesAreRefused)
{
    WriteServerSettings(QStringLiteral("port=0\nencoding=UTF-8\n"));
    ASSERT_TRUE(TDServer::ActivateServerMode(&host));
    EXPECT_TRUE(TDServer::GetInstance().Options().address.isEqual(QHostAddress(QHostAddress::LocalHost)));
    TClient client(TDServer::GetInstance().ServerPort());
    ASSERT_TRUE(client.WaitConnected());
    client.Send(PracticeRequest(QStringLiteral("1"), QStringLiteral("ИП Здраве")).toUtf8());
    client.Send(QByteArray("{\"messageType\":\"dsmt_Practice\",\"params\":{\"name\":\"\xd0\"}}"));
    client.Send(QByteArray("{\"messageType\":\"dsmt_Practice\",\"params\":{\"name\":\"\xff\xfe\"}}"));
    ASSERT_TRUE(client.WaitReplies(3));
    EXPECT_EQ(client.Replies(), QStringList({kAsk, kBadJson, kBadJson}));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM PRACTICES")).toString(), QStringLiteral("ИП Здраве"));
}

TEST_F(ServerSettingsTest, APortThatCannotBeBoundIsLoggedAndAnsweredFalse)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    WriteServerSettings(QStringLiteral("port=%1\n").arg(occupant.serverPort()));
    EXPECT_FALSE(TDServer::ActivateServerMode(&host));
    EXPECT_FALSE(TDServer::Exists());
    EXPECT_TRUE(testsupport::ReadFileText(app.File(QStringLiteral("logs/Server.log")))
                    .contains(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(occupant.serverPort())));
    WriteServerSettings(QStringLiteral("port=0\nencoding=KOI-nothing\n"));
    EXPECT_FALSE(TDServer::ActivateServerMode(&host));
}

TEST_F(ServerSettingsTest, OnANetworkAddressOnlyAllowedClientsAreServed)
{
    QHostAddress own;
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            own = address;
    if (own.isNull())
        GTEST_SKIP() << "no network address on this machine; the allow-list rule is tested on its own";

    WriteServerSettings(QStringLiteral("port=0\naddress=%1\nallowedClients=192.0.2.1\n").arg(own.toString()));
    ASSERT_TRUE(TDServer::ActivateServerMode(&host));
    {
        TClient refused(TDServer::GetInstance().ServerPort(), own);
        refused.Send(kWrongType);
        EXPECT_TRUE(refused.WaitDisconnected());
        EXPECT_TRUE(refused.Replies().isEmpty());
    }
    EXPECT_TRUE(testsupport::ReadFileText(app.File(QStringLiteral("logs/Server.log")))
                    .contains(QStringLiteral("Refused a connection from ") + own.toString()));
    TDServer::DeactivateServerMode();

    WriteServerSettings(QStringLiteral("port=0\naddress=%1\nallowedClients=192.0.2.1, %1\n").arg(own.toString()));
    ASSERT_TRUE(TDServer::ActivateServerMode(&host));
    TClient allowed(TDServer::GetInstance().ServerPort(), own);
    EXPECT_EQ(allowed.Ask(kWrongType), kWrongType);
}

// Mutated requests through the assembler and the dispatcher: nothing crashes, no value gets more than one
// reply, and every reply is one of the server's JSON objects.
TEST_F(ServerTest, MutatedRequestsNeverCrashAndGetAtMostOneReplyEach)
{
    const QList<QByteArray> seeds = {
        Cp1251(PracticeRequest(QStringLiteral("2201234567"), QStringLiteral("ИП Здраве"))),
        Cp1251(LoginRequest(QStringLiteral("doctor"), QStringLiteral("p"), QStringLiteral(R"(,"uin":"0123456789")"))),
        Cp1251(kAddRecipe),
        QByteArray(R"({"messageType":"dsmt_CheckRecipeStatus","params":{}})"),
        QByteArray(R"({"a":["\"}",{"b":[1,2,{"c":"\\"}]}],"d":-1.5e3})"),
    };
    const QByteArray alphabet = "{}[]\":,\\ 0a\xc8\x98\x00";
    QRandomGenerator random(20261213);
    TRequestAssembler assembler(4096);
    int values = 0;
    int replies = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = seeds[random.bounded(seeds.size())];
        const int edits = random.bounded(0, 4);
        for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
            const int at = random.bounded(static_cast<int>(bytes.size()));
            switch (random.bounded(4)) {
            case 0:
                bytes[at] = alphabet[random.bounded(static_cast<int>(alphabet.size()))];
                break;
            case 1:
                bytes.remove(at, random.bounded(1, 8));
                break;
            case 2:
                bytes.insert(at, alphabet[random.bounded(static_cast<int>(alphabet.size()))]);
                break;
            default:
                bytes.truncate(at);
                break;
            }
        }
        // Fed in two pieces, as a network might split it.
        const int split = bytes.isEmpty() ? 0 : random.bounded(static_cast<int>(bytes.size()));
        for (const QByteArray& piece : {bytes.left(split), bytes.mid(split)}) {
            for (const TRequestAssembler::TValue& value : assembler.Feed(piece)) {
                ++values;
                const QString reply = value.tooLarge ? QString() : Server().ProcessRequest(value.bytes);
                if (reply.isEmpty())
                    continue;
                ++replies;
                const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
                ASSERT_TRUE(doc.isObject()) << reply.toStdString();
                EXPECT_TRUE(doc.object().contains(QStringLiteral("messageType")));
            }
        }
        // What the time limit does to a request left incomplete.
        if (assembler.InValue())
            assembler.Reset();
    }
    EXPECT_LE(replies, values);
    // Most mutations still arrive as values; some stay valid requests and are carried out.
    EXPECT_GT(values, 200);
    EXPECT_GT(Count(QStringLiteral("PRACTICES")), 0);
    // The server still serves afterwards.
    auto client = Connect();
    EXPECT_EQ(client->Ask(kWrongType), kWrongType);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The error handler's decisions (which errors let the user go on, which end the program, how a message is made
// readable, when a repeat is dropped), the technical data with the raising point's stack, and the report client
// against the simulator's report sink, a closed port and a sink that accepts and never answers.
#include "services/ErrorReport.h"

#include "Simulator.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "services/ErrorHandling.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::ScopedAppDir;
using testsupport::TSimulator;
using testsupport::WriteFileBytes;

// The text every lost-connection phrase must produce. Those errors are ek_Fatal with exit code 3.
const QString kConnectionLost =
    QStringLiteral("Връзката с базата данни е изгубена.\r\nНалага се Zorvik да прекрати работата си.\r\n\r\n"
                   "Вероятно локалният Firebird сървър е спрян.\r\nМоля стартирайте Zorvik отново.\r\n"
                   "Ако проблемът продължи потърсете съдействие от Вашия дилър.");

QString DiskFull(const char* drive)
{
    return QStringLiteral("Програмата се нуждае от повече работно пространство.\r\nМоля освободете място на %1: и "
                          "опитайте отново.\r\nСега Zorvik ще прекрати работата си...")
        .arg(QLatin1String(drive));
}

// One raw message fed to TExceptionRules::Decide, with the kind, user text and exit code it must
// yield.
struct TDecisionCase
{
    const char* message;
    TErrorKind kind;
    QString text; // empty: the message itself
    // Zero for every kind except the fatal ones.
    int exitCode;
};

TEST(ErrorRules, EachKindOfErrorIsDecidedByItsPhrase)
{
    // Matching ignores letter case, as the upper-case date phrase shows. A recognised report
    // phrase gets a rewritten text built from parts of the message. For example, the access
    // violation keeps only its second address, 0000001C, while the variant without an address
    // falls back to the raw message.
    const TDecisionCase cases[] = {
        {"'31.02.2024' IS NOT A VALID DATE", TErrorKind::ek_Friendly, QStringLiteral("Невалиднa дата"), 0},
        {"'12:61' is not a valid time", TErrorKind::ek_Friendly, QStringLiteral("Невалидeн час"), 0},
        {"'x' is not a valid integer value", TErrorKind::ek_Friendly, QStringLiteral("Невалиднo цяло число"), 0},
        {"'1,2,3' is not a valid floating point value", TErrorKind::ek_Friendly,
         QStringLiteral("Невалидно дробно число"), 0},
        {"Floating point overflow", TErrorKind::ek_Friendly, QStringLiteral("Невалидно дробно число"), 0},
        {"'maybe' is not a valid boolean value", TErrorKind::ek_Friendly, QStringLiteral("Невалиднa булева стойност"),
         0},
        {"arithmetic exception, numeric overflow, or string truncation", TErrorKind::ek_Friendly,
         QStringLiteral("Невалидна стойност"), 0},
        {"Validation error for column NAME", TErrorKind::ek_Friendly, QStringLiteral("Невалидна стойност"), 0},
        {"Invalid input. Use escape key to abandon changes", TErrorKind::ek_Friendly,
         QStringLiteral("Невалидна стойност. Натиснете Esc за да върнете оригиналната."), 0},
        {"JPEG error #41", TErrorKind::ek_Ignored, QString(), 0},
        {"Error writing data to the connection.", TErrorKind::ek_Fatal, kConnectionLost, 3},
        {"Unable to complete network request to host \"localhost\".", TErrorKind::ek_Fatal, kConnectionLost, 3},
        {"I/O error during \"open\" operation for file \"D:\\TEMP\\fb_sort_ab12\"", TErrorKind::ek_Fatal, DiskFull("D"),
         11},
        {"sort error: not enough space in fb_sort", TErrorKind::ek_Fatal, DiskFull("r"), 11},
        {"ib_sort failed", TErrorKind::ek_Fatal, DiskFull("C"), 11},
        {"Access violation at address 004A2B3C in module 'pZorvik'. Read of address 0000001C", TErrorKind::ek_Report,
         QStringLiteral("Забранен достъп до адрес 0000001C."), 0},
        {"Access violation without the address", TErrorKind::ek_Report, QString(), 0},
        {"List index out of bounds (5)", TErrorKind::ek_Report, QStringLiteral("В списъка няма елемент с индекс 5."),
         0},
        {"Range check error", TErrorKind::ek_Report, QStringLiteral("Невалиден индекс или числово препълване."), 0},
        {"violation of FOREIGN KEY constraint \"FK_ITEMS_RECIPE\" on table \"WHITE_RECIPES_ITEMS\"",
         TErrorKind::ek_Report,
         QStringLiteral("Таблица WHITE_RECIPES_ITEMS сочи към несъществуващи данни.\r\n(Нарушена връзка "
                        "FK_ITEMS_RECIPE)"),
         0},
        {"Could not convert variant of type (Null) into type (Integer)", TErrorKind::ek_Report,
         QStringLiteral("Не мога да превърна Null в Integer."), 0},
        {"qryRecipes: Cannot perform this operation on a closed dataset", TErrorKind::ek_Report,
         QStringLiteral("qryRecipes не е отворен."), 0},
        {"Transaction is not active", TErrorKind::ek_Report, QStringLiteral("Транзакцията не е започнала."), 0},
        {"Something nobody foresaw", TErrorKind::ek_Report, QString(), 0},
    };
    // Each case runs in its own scope with its own rules object.
    for (const TDecisionCase& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh TExceptionRules per case, so no case can be taken as a repeat of the one before
        // it; several cases share a phrase.
        TExceptionRules rules;
        const QString message = QString::fromUtf8(c.message);
        // Every case uses the same technical data, a class line only, so the message alone decides
        // the outcome.
        const TErrorDecision d = rules.Decide(message, QStringLiteral("EError\r\n"));
        EXPECT_EQ(int(d.Kind), int(c.kind));
        // The expected text is the case's text. For ek_Report with no text given, it is the
        // message unchanged. For ek_Ignored, an empty text is expected as is.
        EXPECT_EQ(d.Text, c.text.isEmpty() && c.kind == TErrorKind::ek_Report ? message : c.text);
        EXPECT_EQ(d.ExitCode, c.exitCode);
    }
}

// The rules remember the last error handled and mark an identical one straight after it as
// ek_Repeated instead of handling it again.
TEST(ErrorRules, ARepeatedErrorIsHandledOnceUntilAnotherComesBetween)
{
    TExceptionRules rules;
    const QString a = QStringLiteral("Something nobody foresaw");
    const QString b = QStringLiteral("Something else");
    const QString tech = QStringLiteral("EError MainWindow\r\n0x1 Foo");
    EXPECT_EQ(rules.Decide(a, tech).Kind, TErrorKind::ek_Report);
    // The same message with the same technical data straight after the first is not handled again.
    EXPECT_EQ(rules.Decide(a, tech).Kind, TErrorKind::ek_Repeated);
    // The full text decides: the same message raised elsewhere is another error.
    EXPECT_EQ(rules.Decide(a, tech + QStringLiteral("\r\n0x2 Bar")).Kind, TErrorKind::ek_Report);
    EXPECT_EQ(rules.Decide(b, tech).Kind, TErrorKind::ek_Report);
    // Only the error just before counts: after b came between, the same a with the same data is
    // reported again.
    EXPECT_EQ(rules.Decide(a, tech).Kind, TErrorKind::ek_Report);
    // Friendly errors repeat-suppress as well.
    EXPECT_EQ(rules.Decide(QStringLiteral("x is not a valid date"), tech).Kind, TErrorKind::ek_Friendly);
    // The second identical date error is dropped too, although friendly errors never end the
    // program.
    EXPECT_EQ(rules.Decide(QStringLiteral("x is not a valid date"), tech).Kind, TErrorKind::ek_Repeated);
}

// Kept out of line so that its own frame is on the stack the technical data are expected to name.
[[gnu::noinline]] void RaiseConversionErrorHere()
{
    throw EConvertError(QStringLiteral("'abc' is not a valid integer value"));
}

// The technical data open with the exception's class name, a space, the sender and CRLF, followed
// by stack lines carrying file:line of the raising point.
TEST(ErrorRules, TechnicalDataNameTheErrorItsSenderAndWhereItWasRaised)
{
    try {
        RaiseConversionErrorHere();
        FAIL() << "no error raised";
    } catch (const std::exception& e) {
        const QString tech = TechnicalDataOf(e, QStringLiteral("edtAge"));
        EXPECT_TRUE(tech.startsWith(QStringLiteral("EConvertError edtAge\r\n"))) << tech.toStdString();
        EXPECT_TRUE(tech.contains(QStringLiteral("RaiseConversionErrorHere"))) << tech.toStdString();
        EXPECT_TRUE(tech.contains(QStringLiteral("ErrorReportTest.cpp:"))) << tech.toStdString();
    }
    // An exception not of the program's own types gives the standard type name and a line saying
    // the stack cannot be read, with no sender after the type.
    const std::runtime_error foreign("from a library");
    const QString tech = TechnicalDataOf(foreign, QString());
    EXPECT_TRUE(tech.startsWith(QStringLiteral("std::runtime_error\r\nНе мога да прочета стека: ")))
        << tech.toStdString();
}

// The value after a key such as password, PIN, token, Парола or private_key becomes ***. It ends
// at a space, ';' or '&', and a quoted value is replaced whole. Text without such a key stays
// unchanged, digits and colons included.
TEST(ErrorRules, SecretsAreScrubbedFromReportTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"login failed: password=abc123; user=ivan", "login failed: password=***; user=ivan"},
        {"PIN: 1234 wrong", "PIN: *** wrong"},
        {"url?token=eyJhbGciOi&x=1", "url?token=***&x=1"},
        {"Парола = \"тайна дума\"", "Парола = ***"},
        {"private_key: -----BEGIN", "private_key: ***"},
        {"no secret in here, 12:30", "no secret in here, 12:30"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ScrubSecrets(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(ErrorReport, SystemInformationAndEndpointForms)
{
    // The computer name may be empty, the user may not. The CPU part is a count, " x " and one of
    // four architecture words.
    EXPECT_TRUE(GetSystemInfo().contains(
        QRegularExpression(QStringLiteral(R"(^Computer: .*; User: .+; CPU: \d+ x (64-bit|Itanium|32-bit|unknown)$)"))))
        << GetSystemInfo().toStdString();
    EXPECT_EQ(TErravoServiceZorvik::EndpointUrl(QStringLiteral("reports.example:8080/ErravoService.asmx")),
              QStringLiteral("http://reports.example:8080/ErravoService.asmx"));
    EXPECT_EQ(TErravoServiceZorvik::EndpointUrl(QStringLiteral("https://r.example/ErravoService.asmx")),
              QStringLiteral("https://r.example/ErravoService.asmx"));
    EXPECT_EQ(TErravoServiceZorvik::EndpointUrl(QString()), QString());
}

// Polls IsDone every 20 ms until it is true or ms milliseconds pass, then returns the final state,
// so a late finish still counts.
bool WaitDone(const TErravoServiceMessage* m, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!m->IsDone() && !deadline.hasExpired())
        QThread::msleep(20);
    return m->IsDone();
}

// A port nothing listens on.
int ClosedPort()
{
    // Listening on port 0 makes the system choose a free loopback port. Closing the server right
    // after leaves a port that nothing listens on, so a connection there is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

// A listening socket that never accepts: the kernel completes the connection and takes the request, nobody answers.
class TSilentSink
{
public:
    // Bound to loopback port 0 with a backlog of 8; getsockname then reads back the port the
    // system chose. Because accept is never called, a client's connection completes and its
    // request is buffered, but no answer ever comes.
    TSilentSink()
    {
        fFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // len starts as the address size and is updated by getsockname.
        socklen_t len = sizeof addr;
        ::bind(fFd, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(fFd, 8);
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&addr), &len);
        fPort = ntohs(addr.sin_port);
    }
    ~TSilentSink() { ::close(fFd); }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/ErravoService.asmx").arg(fPort); }

private:
    int fFd = -1;
    int fPort = 0;
};

// A message whose fields other than the text are fixed, so only MessageText differs between tests.
std::unique_ptr<TErravoServiceMessage> Message(const QString& text)
{
    auto m = std::make_unique<TErravoServiceMessage>();
    m->ProductName = QStringLiteral("Zorvik P");
    m->MessageText = text;
    m->UserInfo = QStringLiteral("Практика: 2201234567");
    m->ProductInfo = QStringLiteral("Информация за продукта");
    m->StackTrace = QStringLiteral("EError\r\n0x1 Foo (a.cpp:1)");
    return m;
}

// One simulator serves the whole suite and is reset before each test. Its record list keeps
// growing, so the tests count new records against what was there before.
class ErrorReportSink : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        gSim = new TSimulator;
        ASSERT_TRUE(gSim->Start()) << gSim->Error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete gSim;
        gSim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(gSim && !gSim->HttpBase().isEmpty());
        gSim->Reset();
    }
    // Every record the report sink has received so far, as a JSON array.
    static QByteArray Reports() { return gSim->Http("GET", "/__reports"); }
    // The sink's endpoint, with the scheme the simulator's base address carries.
    static QString Endpoint() { return gSim->HttpBase() + QStringLiteral("/ErravoService.asmx"); }

    static TSimulator* gSim;
};
TSimulator* ErrorReportSink::gSim = nullptr;

TEST_F(ErrorReportSink, TheRecordArrivesWithItsFieldsInOrder)
{
    // Taken before the report is sent, so that exactly one new record is expected afterwards.
    const QByteArray before = Reports();
    const int known = QJsonDocument::fromJson(before).array().size();
    ScopedAppDir app;
    const QString configured = Endpoint().mid(QStringLiteral("http://").size());
    ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("pSettings.ini")),
                               "[debug]\ntrace=0\n[endpoints]\nerrorReport=" + configured.toUtf8() + "\n"));
    TUserInfo user;
    user.Practice = QStringLiteral("2201234567");
    // The session's practice number is expected to come back in the record as UserIdentification
    // "Практика: 2201234567".
    const testsupport::TTestSession session(user);

    // The singleton is expected to take its endpoint from the settings written above. FreeInstance
    // ends it before the sink is read, so the other tests start without it.
    auto& service = TErravoServiceZorvik::Instance();
    EXPECT_EQ(service.Endpoint(), Endpoint());
    const TErravoServiceMessage* m = service.QueueText(QStringLiteral("Грешка при запис; password=hunter2"),
                                                       QStringLiteral("EError MainWindow\r\n0x1 Foo (a.cpp:1)"));
    ASSERT_TRUE(WaitDone(m, 20000));
    EXPECT_EQ(m->Error(), QString());
    // Released only after the message is done.
    TErravoServiceZorvik::FreeInstance();

    const QByteArray raw = Reports();
    const QJsonArray reports = QJsonDocument::fromJson(raw).array();
    ASSERT_EQ(reports.size(), known + 1) << raw.constData();
    const QJsonObject report = reports.last().toObject();
    // The SOAP action may arrive in quotes, so they are removed before it is compared with the
    // namespace plus "ReportError".
    EXPECT_EQ(report.value(QStringLiteral("soapAction")).toString().remove(u'"'),
              DefaultReportNamespace() + QStringLiteral("ReportError"));
    const QJsonObject error = report.value(QStringLiteral("error")).toObject();
    EXPECT_EQ(error.value(QStringLiteral("ProductName")).toString(), QStringLiteral("Zorvik P"));
    EXPECT_EQ(error.value(QStringLiteral("UserIdentification")).toString(), QStringLiteral("Практика: 2201234567"));
    EXPECT_EQ(error.value(QStringLiteral("ProductInformation")).toString(), QStringLiteral("Информация за продукта"));
    // The password value in the queued text is masked before it is sent.
    EXPECT_EQ(error.value(QStringLiteral("ShortDescription")).toString(),
              QStringLiteral("Грешка при запис; password=***"));
    EXPECT_EQ(error.value(QStringLiteral("StackTrace")).toString(),
              QStringLiteral("EError MainWindow\r\n0x1 Foo (a.cpp:1)"));
    // A text queued through QueueText arrives with Recurrence "3", Sender "0" and empty user
    // notes.
    EXPECT_EQ(error.value(QStringLiteral("Recurrence")).toString(), QStringLiteral("3"));
    EXPECT_EQ(error.value(QStringLiteral("Sender")).toString(), QStringLiteral("0"));
    EXPECT_EQ(error.value(QStringLiteral("UserNotes")).toString(), QString());
    EXPECT_TRUE(error.value(QStringLiteral("SystemInformation")).toString().startsWith(QStringLiteral("Computer: ")));
    EXPECT_FALSE(error.value(QStringLiteral("ProductVersion")).toString().isEmpty());
    EXPECT_FALSE(error.value(QStringLiteral("OS")).toString().isEmpty());
    EXPECT_TRUE(
        QDateTime::fromString(error.value(QStringLiteral("StartDateTime")).toString(), Qt::ISODateWithMs).isValid());

    // The sink keeps the record's members in the order they came (JSON objects are read sorted, so the raw text
    // of the last report is searched).
    const QByteArray last = raw.mid(raw.lastIndexOf("\"error\""));
    // Starts at -1 so the first field may be anywhere. Each later field must then be found after
    // the one before it.
    qsizetype at = -1;
    for (const char* field :
         {"StartDateTime", "ProductName", "ProductVersion", "ShortDescription", "StackTrace", "OS", "SystemInformation",
          "ProductInformation", "UserIdentification", "Recurrence", "UserNotes", "Sender"}) {
        // Searches only the raw text of the last record for the quoted name, e.g. "\"OS\"". The
        // match is the first occurrence, so a field name inside a value that appears earlier would
        // fool it.
        const qsizetype next = last.indexOf(QByteArray("\"") + field + "\"");
        EXPECT_GT(next, at) << field;
        at = next;
    }
}

// A SOAP fault is not a transport failure. The error is a fixed line saying the agent was reached
// but did not process the request, then CRLF, then the fault text.
TEST_F(ErrorReportSink, ASoapFaultIsTheOutcome)
{
    gSim->Control(R"({"faults": {"report": {"soapFault": "Записът е отхвърлен"}}})");
    TErravoService service(Endpoint());
    const TErravoServiceMessage* m = service.Queue(Message(QStringLiteral("x")));
    ASSERT_TRUE(WaitDone(m, 20000));
    EXPECT_EQ(m->Error(),
              QStringLiteral("Агентът за качество е достъпен, но не обработи заявката.\r\nЗаписът е отхвърлен"));
}

TEST_F(ErrorReportSink, AReportUnderWayAtTheEndGetsItsGraceAndTheQueueIsDropped)
{
    // The sink holds every report for 0.4 s. After 100 ms the first message is under way and the
    // second is still queued. Stop must let the first finish and drop the second, which then never
    // reports done.
    gSim->Control(R"({"faults": {"report": {"delay": 0.4}}})");
    const int known = int(QJsonDocument::fromJson(Reports()).array().size());
    TErravoService service(Endpoint());
    const TErravoServiceMessage* sending = service.Queue(Message(QStringLiteral("под път")));
    const TErravoServiceMessage* queued = service.Queue(Message(QStringLiteral("на опашка")));
    QThread::msleep(100);
    service.Stop();
    EXPECT_TRUE(sending->IsDone());
    EXPECT_EQ(sending->Error(), QString());
    EXPECT_FALSE(queued->IsDone());
    const QJsonArray reports = QJsonDocument::fromJson(Reports()).array();
    // Only the message under way reached the sink.
    ASSERT_EQ(reports.size(), known + 1);
    EXPECT_EQ(
        reports.last().toObject().value(QStringLiteral("error")).toObject().value(QStringLiteral("ShortDescription")),
        QStringLiteral("под път"));
}

TEST(ErrorReport, AClosedPortFailsQuicklyAndQuietly)
{
    // Both messages are sent to a port where the connection is refused.
    TErravoService service(QStringLiteral("http://127.0.0.1:%1/ErravoService.asmx").arg(ClosedPort()));
    QElapsedTimer clock;
    clock.start();
    const TErravoServiceMessage* first = service.Queue(Message(QStringLiteral("one")));
    const TErravoServiceMessage* second = service.Queue(Message(QStringLiteral("two")));
    // Messages are sent in order, so waiting for the second one is enough.
    ASSERT_TRUE(WaitDone(second, 10000));
    EXPECT_TRUE(first->IsDone());
    // The first error has details after the CRLF. The second only has to start with the
    // unreachable line.
    EXPECT_TRUE(first->Error().startsWith(QStringLiteral("Агентът за качество не е достъпен.\r\n")))
        << first->Error().toStdString();
    EXPECT_TRUE(second->Error().startsWith(QStringLiteral("Агентът за качество не е достъпен.")))
        << second->Error().toStdString();
    // Both refusals together must take under 5 s.
    EXPECT_LT(clock.elapsed(), 5000);
    service.Stop();
}

// An empty endpoint still finishes each message, with the unreachable line alone as its error.
TEST(ErrorReport, NoEndpointMeansNoClient)
{
    TErravoService service{QString()};
    const TErravoServiceMessage* m = service.Queue(Message(QStringLiteral("x")));
    ASSERT_TRUE(WaitDone(m, 5000));
    EXPECT_EQ(m->Error(), QStringLiteral("Агентът за качество не е достъпен."));
}

TEST(ErrorReport, ASilentSinkHoldsAReportOnlyUntilTheTimeout)
{
    TSilentSink sink;
    TErravoService service(sink.Url());
    // Both timeouts are cut to 1000 and 1500 ms, so the silent sink fails the message well inside
    // the 10 s wait.
    service.SetTimeouts({std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)});
    const TErravoServiceMessage* m = service.Queue(Message(QStringLiteral("x")));
    ASSERT_TRUE(WaitDone(m, 10000));
    EXPECT_TRUE(m->Error().startsWith(QStringLiteral("Агентът за качество не е достъпен.\r\n")))
        << m->Error().toStdString();
}

// A report sent to the silent sink would wait out the default timeouts. Stop may only grant a
// short grace before it abandons the transfer.
TEST(ErrorReport, StoppingDoesNotWaitForASilentSinkAndDropsTheQueue)
{
    TSilentSink sink;
    QElapsedTimer clock;
    const TErravoServiceMessage* sending = nullptr;
    const TErravoServiceMessage* queued = nullptr;
    {
        TErravoService service(sink.Url()); // the default timeouts: far longer than the bound below
        sending = service.Queue(Message(QStringLiteral("sending")));
        queued = service.Queue(Message(QStringLiteral("queued")));
        QThread::msleep(300);
        clock.start();
        service.Stop(); // the grace for the report under way, then the transfer is abandoned
        // Stop must return within 3.5 s. The report under way is then done, whatever its error,
        // and the queued one never is.
        EXPECT_LT(clock.elapsed(), 3500);
        EXPECT_FALSE(queued->IsDone());
        EXPECT_TRUE(sending->IsDone());
    }
}

} // namespace

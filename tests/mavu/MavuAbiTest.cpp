// The library through its C interface, loaded with dlopen, against the simulator over real TLS with client
// certificates. Settings.ini has trace=1 and timeout=3 here (MavuAbiNoTraceTest covers trace off).

#include "LibrarySuite.h"

#include <QDateTime>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

using namespace mavutest;

namespace {

// The suite's settings turn trace on with a 3-second timeout. They set the production and test
// authentication hosts to the same simulator port, under the names localhost and 127.0.0.1. The
// store holds four identities, one of them expired.
class MavuAbiTest : public TLibrarySuite<MavuAbiTest>
{
protected:
    static void SetUpTestSuite()
    {
        StartSuite(QStringLiteral("abi-app"),
                   {QStringLiteral("doctor"), QStringLiteral("doctor2"), QStringLiteral("expired"),
                    QStringLiteral("selfsigned")},
                   [](const testsupport::TSimulator& s) {
                       return QStringLiteral("[debug]\r\ntrace=1\r\ntimeout=3\r\n"
                                             "[endpoints]\r\nauthHost=localhost:%1\r\nauthHostTest=127.0.0.1:%1\r\n"
                                             "namespace=https://nhis.sim.invalid\r\n"
                                             "[tls]\r\ncaFile=%2\r\n")
                           .arg(s.AuthPort())
                           .arg(s.CaFile())
                           .toUtf8();
                   });
    }

    // With an empty address and the flag at 1, the test authentication host is used, as
    // EmptyUriSelectsProductionOrTestAuthenticationHost shows.
    QByteArray Token(const QString& serial = kDoctor) const
    {
        const QByteArray answer = lib->Take(lib->GetTokenMavu(MAVU_NS_MAVU, serial.toUtf8().constData(), 1, "", 10));
        return XmlValues(answer).value(QStringLiteral("accessToken")).toUtf8();
    }
    QString IssueUrl() const { return sim->Base() + QStringLiteral("/v3/eprescription/doctor/issue"); }
    QByteArray Issue(const QByteArray& token, const QByteArray& body, int timeout = 10) const
    {
        return lib->Take(lib->SendToMavu(MAVU_NS_MAVU, MAVU_SM_POST, 1, token.constData(), body.constData(),
                                         kDoctor.toUtf8().constData(), 1, IssueUrl().toUtf8().constData(), timeout));
    }
};

// The list of exports is mavu/Mavu.map; scripts/check-mavu-symbols.sh holds the comparison (CI calls it too).
TEST_F(MavuAbiTest, ExportsExactlyTheFunctionsOfTheMap)
{
    // The script compares the library's exports in the build folder with the given map. Exit code
    // 0 means they match, 1 means they differ.
    const QString script = testsupport::SourceDir() + QStringLiteral("/scripts/check-mavu-symbols.sh");
    const QString buildDir = QFileInfo(testsupport::BuildAppDir()).absolutePath();
    const QString map = testsupport::SourceDir() + QStringLiteral("/mavu/Mavu.map");
    auto check = [&](const QString& mapFile, QString* output) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {script, buildDir, mapFile});
        p.waitForFinished(60000);
        *output = QString::fromUtf8(p.readAll());
        // A script that does not exit normally gives -1, which is distinct from the script's own
        // exit codes.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString output;
    EXPECT_EQ(check(map, &output), 0) << output.toStdString();

    // Both directions of a difference are reported by name.
    QFile original(map);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray text = original.readAll();
    const QString changed = testsupport::TestTempRoot() + QStringLiteral("/changed.map");
    auto writeMap = [&](const QByteArray& contents) {
        QFile f(changed);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contents);
    };
    // This precondition makes sure the replace below actually changes the map; otherwise the check
    // would run on an unchanged copy.
    ASSERT_TRUE(text.contains("SignXMLSharp;"));
    writeMap(QByteArray(text).replace("SignXMLSharp;", ""));
    EXPECT_EQ(check(changed, &output), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("exported but not listed in the map: SignXMLSharp")))
        << output.toStdString();
    // Adding a name that is not exported tests the other direction of the comparison.
    writeMap(QByteArray(text).replace("MavuFreeString;", "MavuFreeString; MavuNotThere;"));
    EXPECT_EQ(check(changed, &output), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("listed in the map but not exported: MavuNotThere")))
        << output.toStdString();
}

TEST_F(MavuAbiTest, TokenAndChallengeFromTheAuthenticationService)
{
    // The token request is a GET over TLS, and the simulator's journal records the client
    // certificate it received.
    const QByteArray token = lib->Take(lib->GetTokenMavu(MAVU_NS_MAVU, kDoctor.toUtf8().constData(), 1, "", 10));
    const auto values = XmlValues(token);
    EXPECT_FALSE(values.value(QStringLiteral("accessToken")).isEmpty()) << token.toStdString();
    EXPECT_TRUE(token.contains(":message"));
    // The client certificate was the doctor's.
    const auto journal = sim->Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back()[QStringLiteral("clientCert")][QStringLiteral("serial")].toString(), kDoctor);
    EXPECT_EQ(journal.back()[QStringLiteral("method")].toString(), QStringLiteral("GET"));

    // In challenge mode, the Sharp variant must return a challenge instead of a token.
    sim->Control(R"({"token": {"mode": "challenge"}})");
    const QByteArray challenge =
        lib->Take(lib->GetTokenMavuSharp(MAVU_NS_MAVU, kDoctor.toUtf8().constData(), 1, "", 10));
    EXPECT_TRUE(challenge.contains(":challenge")) << challenge.toStdString();
}

// Qualified certificates are issued by an intermediate authority that the server need not hold: the library
// sends it with the doctor's certificate. The server here trusts only the root.
TEST_F(MavuAbiTest, ClientCertificateOfAnIntermediateAuthorityGoesWithItsChain)
{
    const QString dir = testsupport::TestTempRoot() + QStringLiteral("/intermediate");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    auto openssl = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral("openssl"), args);
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QFile ext(dir + QStringLiteral("/ext.cnf"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    // The "ca" section makes the intermediate a signing authority; the "leaf" section gives the
    // doctor's certificate client authentication.
    ext.write("[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
              "[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
              "extendedKeyUsage=clientAuth\n");
    ext.close();
    const QString ca = sim->CaFile();
    const QString caKey = sim->Pki(QStringLiteral("ca"), QStringLiteral(".key"));
    ASSERT_TRUE(openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "int.key", "-out", "int.csr",
                         "-subj", "/CN=Intermediate Test CA"}));
    // The intermediate is signed with the simulator's root key. Fixed serials let the token call
    // below find the leaf by "5A2001".
    ASSERT_TRUE(openssl({"x509", "-req", "-in", "int.csr", "-CA", ca, "-CAkey", caKey, "-set_serial", "0x5A2000",
                         "-days", "30", "-extfile", "ext.cnf", "-extensions", "ca", "-out", "int.crt"}));
    ASSERT_TRUE(openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
                         "-subj", "/CN=Doctor Through Intermediate"}));
    ASSERT_TRUE(openssl({"x509", "-req", "-in", "leaf.csr", "-CA", "int.crt", "-CAkey", "int.key", "-set_serial",
                         "0x5A2001", "-days", "30", "-extfile", "ext.cnf", "-extensions", "leaf", "-out", "leaf.crt"}));

    // A PEM pair whose certificate file carries the intermediate after the doctor's certificate.
    const QString store = testsupport::TestTempRoot() + QStringLiteral("/certstore/MY/");
    QFile leaf(dir + QStringLiteral("/leaf.crt")), inter(dir + QStringLiteral("/int.crt"));
    ASSERT_TRUE(leaf.open(QIODevice::ReadOnly) && inter.open(QIODevice::ReadOnly));
    QFile pair(store + QStringLiteral("chained.crt"));
    ASSERT_TRUE(pair.open(QIODevice::WriteOnly));
    // The certificate file holds the leaf first and the intermediate after it, in the store
    // StartSuite created.
    pair.write(leaf.readAll() + inter.readAll());
    pair.close();
    // The key file is given owner-only permissions.
    CopyFile(dir + QStringLiteral("/leaf.key"), store + QStringLiteral("chained.key"),
             QFile::ReadOwner | QFile::WriteOwner);

    const QByteArray token = lib->Take(lib->GetTokenMavu(MAVU_NS_MAVU, "5A2001", 1, "", 10));
    // The pair is removed before the expectations, so the extra identity never stays in the shared
    // store for later tests.
    QFile::remove(store + QStringLiteral("chained.crt"));
    QFile::remove(store + QStringLiteral("chained.key"));
    EXPECT_FALSE(XmlValues(token).value(QStringLiteral("accessToken")).isEmpty()) << token.toStdString();
    const auto journal = sim->Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back()[QStringLiteral("clientCert")][QStringLiteral("serial")].toString(),
              QStringLiteral("5A2001"));
}

TEST_F(MavuAbiTest, EmptyUriSelectsProductionOrTestAuthenticationHost)
{
    lib->Take(lib->GetTokenMavu(MAVU_NS_MAVU, kDoctor.toUtf8().constData(), 0, "", 10));
    lib->Take(lib->GetTokenMavu(MAVU_NS_MAVU, kDoctor.toUtf8().constData(), 1, "", 10));
    const auto journal = sim->Journal();
    ASSERT_GE(journal.size(), 2u);
    const QString production =
        journal[journal.size() - 2][QStringLiteral("headers")][QStringLiteral("Host")].toString();
    const QString test = journal.back()[QStringLiteral("headers")][QStringLiteral("Host")].toString();
    EXPECT_TRUE(production.startsWith(QLatin1String("localhost:"))) << production.toStdString();
    EXPECT_TRUE(test.startsWith(QLatin1String("127.0.0.1:"))) << test.toStdString();
    EXPECT_TRUE(journal.back()[QStringLiteral("path")].toString().endsWith(QLatin1String("/token")));
}

TEST_F(MavuAbiTest, TokenRequestFailuresAreErrorAnswers)
{
    struct Case
    {
        const char* name;
        int ns;
        QString number;
        QString uri;
    };
    // Each case goes through the Sharp variant with a 5-second timeout. The faulty attribute still
    // names GetTokenMavu.
    const Case cases[] = {
        // A lower-case number finds no certificate; without a GUI no dialog can offer one: the handshake fails.
        {"lower-case number", MAVU_NS_MAVU, kDoctor.toLower(), QString()},
        // The fund's REST kinds have no token address.
        {"REST kind without address", MAVU_NS_NHIF_RESTAPIXML, kDoctor, QString()},
        // An expired certificate is refused by the authentication service in the handshake.
        {"expired certificate", MAVU_NS_MAVU, kExpired, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray answer =
            lib->Take(lib->GetTokenMavuSharp(c.ns, c.number.toUtf8().constData(), 1, c.uri.toUtf8().constData(), 5));
        const auto values = XmlValues(answer);
        EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("9999")) << answer.toStdString();
        EXPECT_EQ(values.value(QStringLiteral("type")), QStringLiteral("E001"));
        EXPECT_EQ(values.value(QStringLiteral("faultyAttribute")), QStringLiteral("GetTokenMavu"));
        EXPECT_FALSE(values.value(QStringLiteral("reason")).isEmpty());
    }
}

TEST_F(MavuAbiTest, SignedIssueIsAnsweredWithP002)
{
    const QByteArray token = Token();
    ASSERT_FALSE(token.isEmpty());
    const QByteArray answer = Issue(token, P001Message(QStringLiteral("LRN-ISSUE-1"), 3));
    const auto values = XmlValues(answer);
    EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("P002")) << answer.toStdString();
    EXPECT_FALSE(values.value(QStringLiteral("nrnPrescription")).isEmpty());

    const auto journal = sim->Journal();
    ASSERT_FALSE(journal.empty());
    const QJsonObject issue = journal.back();
    EXPECT_EQ(issue[QStringLiteral("endpoint")].toString(), QStringLiteral("issue"));
    // The simulator checks the signature itself: it must be valid and made with the doctor's
    // certificate, the same certificate the TLS client presented.
    EXPECT_TRUE(issue[QStringLiteral("signature")][QStringLiteral("valid")].toBool())
        << issue[QStringLiteral("signature")][QStringLiteral("detail")].toString().toStdString();
    EXPECT_EQ(issue[QStringLiteral("signature")][QStringLiteral("signer")][QStringLiteral("serial")].toString(),
              kDoctor);
    EXPECT_EQ(issue[QStringLiteral("headers")][QStringLiteral("Content-Type")].toString(),
              QStringLiteral("application/xml"));
    EXPECT_EQ(issue[QStringLiteral("clientCert")][QStringLiteral("serial")].toString(), kDoctor);
}

// The simulator reads what arrives by the national system's rules, independently of our message classes: a
// request whose elements are out of order is refused, signed or not.
TEST_F(MavuAbiTest, RequestOutOfOrderIsRefusedByTheNationalSystem)
{
    const QByteArray token = Token();
    QByteArray body = P001Message(QStringLiteral("LRN-ORDER"));
    // 15 is the length of "</mavu:subject>", so the slice runs from the start tag to the end of
    // the end tag. The element is then moved to the front of the contents.
    const QByteArray subject =
        body.mid(body.indexOf("<mavu:subject>"), body.indexOf("</mavu:subject>") + 15 - body.indexOf("<mavu:subject>"));
    ASSERT_FALSE(subject.isEmpty());
    body.replace(subject, "").replace("<mavu:contents>", "<mavu:contents>" + subject);
    const auto values = XmlValues(Issue(token, body));
    EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("P099"));
    EXPECT_EQ(values.value(QStringLiteral("type")), QStringLiteral("SIM410"));
    EXPECT_EQ(values.value(QStringLiteral("reason")),
              QStringLiteral("Wire rule broken: contents.prescription comes after subject, out of order"));
    const auto journal = sim->Journal();
    ASSERT_FALSE(journal.empty());
    // The signature is still valid and the status is 400, so the refusal comes from the element
    // order alone.
    EXPECT_TRUE(journal.back()[QStringLiteral("signature")][QStringLiteral("valid")].toBool());
    EXPECT_EQ(journal.back()[QStringLiteral("status")].toInt(), 400);
}

TEST_F(MavuAbiTest, SharpSendAlwaysPostsSigned)
{
    const QByteArray token = Token();
    const QByteArray body = P001Message(QStringLiteral("LRN-SHARP-1"));
    // The Sharp send takes no method or signing arguments, yet its signed post must still get a
    // P002.
    const QByteArray answer =
        lib->Take(lib->SendToMavuSharp(MAVU_NS_MAVU, token.constData(), body.constData(), kDoctor.toUtf8().constData(),
                                       1, IssueUrl().toUtf8().constData(), 10));
    EXPECT_EQ(XmlValues(answer).value(QStringLiteral("messageType")), QStringLiteral("P002")) << answer.toStdString();
}

TEST_F(MavuAbiTest, StatusesBecomeErrorAnswersOrPassThrough)
{
    struct Case
    {
        int status;
        bool passedThrough;
        QString reason; // of the error answer when not passed through
    };
    // 404, 401 and 418 become the library's own error answers with "( phrase ) " and the server's
    // reason; 418 has no phrase. 400 and 500, the codes excluded in the status table, pass through
    // as the simulator sent them.
    const Case cases[] = {
        {404, false, QStringLiteral("( Not Found ) the server's own reason")},
        {418, false, QStringLiteral("(  ) the server's own reason")},
        {401, false, QStringLiteral("( Unauthorized ) the server's own reason")},
        {400, true, {}},
        {500, true, {}},
    };
    const QByteArray token = Token();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Each fault lasts for one call, so the cases do not affect one another.
        sim->Control(
            QStringLiteral(R"({"faults": {"issue": {"status": %1, "reason": "the server's own reason", "times": 1}}})")
                .arg(c.status)
                .toUtf8());
        const QByteArray answer = Issue(token, P001Message(QStringLiteral("LRN-STATUS")));
        const auto values = XmlValues(answer);
        if (c.passedThrough) {
            // The simulator's own error answer (P099), not the library's.
            EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("P099")) << answer.toStdString();
            EXPECT_EQ(values.value(QStringLiteral("reason")), QStringLiteral("the server's own reason"));
        } else {
            EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("9999")) << answer.toStdString();
            EXPECT_EQ(values.value(QStringLiteral("senderISName")), QStringLiteral("DLL Application"));
            EXPECT_EQ(values.value(QStringLiteral("type")), QStringLiteral("E001"));
            EXPECT_EQ(values.value(QStringLiteral("description")), QStringLiteral("Http code : %1").arg(c.status));
            EXPECT_EQ(values.value(QStringLiteral("reason")), c.reason);
            EXPECT_EQ(values.value(QStringLiteral("faultyAttribute")), QStringLiteral("HttpError"));
            EXPECT_EQ(values.value(QStringLiteral("#root")), QStringLiteral("mavu:message"));
        }
    }
    // Every HTTP error left its record, also with trace on.
    EXPECT_TRUE(lib->TraceLog().contains("   uri : HttpError\r\n  func : Answer\r\n  Type : Exception\r\n"));
}

TEST_F(MavuAbiTest, SignedSendWithoutMessageElementSendsNothing)
{
    sim->ClearJournal();
    // The body has no mavu:message element, so the error answer carries code 0 and an empty
    // reason. The journal, cleared first, must stay empty.
    const QByteArray answer = Issue("token", "<?xml version=\"1.0\"?><other:message xmlns:other=\"urn:x\"/>");
    const auto values = XmlValues(answer);
    EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("9999"));
    EXPECT_EQ(values.value(QStringLiteral("description")), QStringLiteral("Http code : 0"));
    EXPECT_EQ(values.value(QStringLiteral("reason")), QStringLiteral("(  ) "));
    EXPECT_TRUE(sim->Journal().empty());
}

TEST_F(MavuAbiTest, SendWithoutCertificateAcceptsOnly200)
{
    // An unsigned code-list request without a certificate or token: the fund's 200 passes as it came, its 404 does
    // not, and the REST kind's error answer is JSON.
    sim->ClearJournal();
    const QString fund = sim->Base() + QStringLiteral("/api/nomenclature/v1.0.1/");
    // Flag 0 and an empty token: the fund's REST kind fetches the code list unsigned.
    const QByteArray known = lib->Take(lib->SendToMavuEx(MAVU_NS_NHIF_RESTAPI, MAVU_SM_GET, 0, "", 1,
                                                         (fund + QStringLiteral("NCL016")).toUtf8().constData(), 10));
    ASSERT_FALSE(sim->Journal().empty());
    EXPECT_EQ(sim->Journal().back()[QStringLiteral("status")].toInt(), 200);
    QJsonParseError error{};
    const QJsonObject list = QJsonDocument::fromJson(known, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << known.toStdString();
    const QJsonArray lists = list[QStringLiteral("contents")][QStringLiteral("nomenclature")].toArray();
    ASSERT_EQ(lists.size(), 1) << known.toStdString();
    EXPECT_EQ(lists[0][QStringLiteral("nomenclatureId")].toString(), QStringLiteral("NCL016"));
    EXPECT_FALSE(lists[0][QStringLiteral("entry")].toArray().isEmpty());
    // The missing header shows that this is the fund's own body, not an error answer built by the
    // library.
    EXPECT_FALSE(list.contains(QStringLiteral("header"))) << "the fund's answer, not an error answer";

    const QByteArray unknown = lib->Take(lib->SendToMavuEx(MAVU_NS_NHIF_RESTAPI, MAVU_SM_GET, 0, "", 1,
                                                           (fund + QStringLiteral("NOSUCH")).toUtf8().constData(), 10));
    EXPECT_EQ(sim->Journal().back()[QStringLiteral("status")].toInt(), 404);
    const QJsonObject json = QJsonDocument::fromJson(unknown, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << unknown.toStdString();
    EXPECT_EQ(json[QStringLiteral("header")][QStringLiteral("messageType")].toString(), QStringLiteral("9999"));
    const QJsonArray errors =
        json[QStringLiteral("contents")][QStringLiteral("error")][QStringLiteral("objects")].toArray();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][QStringLiteral("description")].toString(), QStringLiteral("Http code : 404"));
    EXPECT_TRUE(errors[0][QStringLiteral("reason")].toString().startsWith(QLatin1String("( Not Found ) ")));
    // Every request of this test is sent as JSON and without an Authorization header.
    for (const QJsonObject& e : sim->Journal()) {
        EXPECT_EQ(e[QStringLiteral("headers")][QStringLiteral("Content-Type")].toString(),
                  QStringLiteral("application/json"));
        EXPECT_FALSE(e[QStringLiteral("headers")].toObject().contains(QStringLiteral("Authorization")));
    }
}

// A refusal must come from the handshake: the server was reached (its journal records the handshake that failed, or
// the connection the client closed after its own checks) and no request got through.
void ExpectRefusedInTheHandshake(const QByteArray& answer, const QString& function,
                                 const testsupport::TSimulator& server, const QString& listener)
{
    const auto values = XmlValues(answer);
    EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("9999")) << answer.toStdString();
    EXPECT_EQ(values.value(QStringLiteral("faultyAttribute")), function);
    EXPECT_FALSE(values.value(QStringLiteral("reason")).isEmpty());
    // Counts only events on the given listener: a failed TLS handshake, or a connection closed
    // before any request arrived.
    const auto isHandshake = [&](const QJsonObject& e) {
        const QString event = e.value(QStringLiteral("event")).toString();
        return e.value(QStringLiteral("listener")).toString() == listener &&
               (event == QStringLiteral("tls-error") || event == QStringLiteral("closed-without-request"));
    };
    // The journal is taken through a predicate so that it can be read once it holds a handshake
    // event. Every entry is then checked to have no "endpoint", which would mean a request was
    // served.
    const auto journal = server.JournalWhen([&](const std::vector<QJsonObject>& entries) {
        return std::any_of(entries.begin(), entries.end(), isHandshake);
    });
    int handshakes = 0;
    for (const QJsonObject& e : journal) {
        EXPECT_FALSE(e.contains(QStringLiteral("endpoint")))
            << "a request passed: " << QJsonDocument(e).toJson().toStdString();
        handshakes += isHandshake(e) ? 1 : 0;
    }
    EXPECT_GE(handshakes, 1) << "the server saw no handshake on its " << listener.toStdString() << " listener";
}

TEST_F(MavuAbiTest, UntrustedServerCertificateIsAnErrorAnswer)
{
    // A server for this very address whose certificate comes from a CA nobody trusts here.
    testsupport::TSimulator rogue({QStringLiteral("--server-identity"), QStringLiteral("rogueserver")});
    ASSERT_TRUE(rogue.Start()) << rogue.Error().toStdString();
    const QByteArray answer = lib->Take(
        lib->SendToMavuEx(MAVU_NS_MAVU, MAVU_SM_GET, 0, "", 1, (rogue.Base() + u'/').toUtf8().constData(), 5));
    ExpectRefusedInTheHandshake(answer, QStringLiteral("SendToMavuEx"), rogue, QStringLiteral("https"));
}

TEST_F(MavuAbiTest, TrustedCertificateForAnotherHostIsRefused)
{
    // Issued by the trusted test CA, but for wrong.invalid only: both the token request and a send refuse it.
    testsupport::TSimulator wrong({QStringLiteral("--server-identity"), QStringLiteral("wrongname")});
    ASSERT_TRUE(wrong.Start()) << wrong.Error().toStdString();
    // The token request goes to the wrong-name server's authentication listener, and the send
    // further down goes to its https listener.
    const QByteArray token =
        lib->Take(lib->GetTokenMavuSharp(MAVU_NS_MAVU, kDoctor.toUtf8().constData(), 1,
                                         (wrong.AuthBase() + QStringLiteral("/token")).toUtf8().constData(), 5));
    {
        SCOPED_TRACE("token");
        ExpectRefusedInTheHandshake(token, QStringLiteral("GetTokenMavu"), wrong, QStringLiteral("auth"));
    }
    // The journal is cleared so the send check sees only the send's entries. The valid token comes
    // from the suite's simulator.
    wrong.ClearJournal();
    const QByteArray good = Token();
    ASSERT_FALSE(good.isEmpty());
    const QString url = wrong.Base() + QStringLiteral("/v3/eprescription/doctor/issue");
    const QByteArray sent = lib->Take(lib->SendToMavu(MAVU_NS_MAVU, MAVU_SM_POST, 1, good.constData(),
                                                      P001Message(QStringLiteral("LRN-WRONG-HOST")).constData(),
                                                      kDoctor.toUtf8().constData(), 1, url.toUtf8().constData(), 5));
    {
        SCOPED_TRACE("send");
        ExpectRefusedInTheHandshake(sent, QStringLiteral("SendToMavu"), wrong, QStringLiteral("https"));
    }
}

// Every address the library fetches is HTTPS: any other scheme is refused with an error answer before anything is
// resolved, read or sent, by each function that fetches. A redirect row (https to file:) is not here: the
// simulator has no redirect rule, and the library follows no redirect (a 3xx is the HTTP error answer);
// libcurl's redirect protocols are limited to https all the same.
TEST_F(MavuAbiTest, OnlyHttpsAddressesAreFetched)
{
    // A listener that counts connections: the network rows point at it.
    QTcpServer listener;
    // The listener runs on a free loopback port, and every network row points at it, so any
    // connection attempt would show up.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(listener.serverPort());
    // The file's marker text would reveal any read of a local file in an answer.
    const QString secret = testsupport::TestTempRoot() + QStringLiteral("/not-for-the-network.txt");
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("SECRET-CONTENTS-7f3a");
    }
    const QString urls[] = {
        QStringLiteral("file:///etc/passwd"),
        QStringLiteral("file://") + secret,
        QStringLiteral("gopher://%1/1").arg(hostPort),
        QStringLiteral("dict://%1/d:word").arg(hostPort),
        QStringLiteral("ftp://%1/file.txt").arg(hostPort),
        QStringLiteral("http://%1/v3/eprescription/doctor/issue").arg(hostPort),
        QStringLiteral("HTTP://%1/upper-case-scheme").arg(hostPort),
    };
    const QByteArray body = P001Message(QStringLiteral("LRN-SCHEME"));
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        const QByteArray u = url.toUtf8();
        // Each address goes through all three fetching functions.
        const std::pair<QByteArray, const char*> answers[] = {
            {lib->Take(lib->SendToMavuEx(MAVU_NS_MAVU, MAVU_SM_GET, 0, "", 1, u.constData(), 5)), "SendToMavuEx"},
            {lib->Take(lib->SendToMavu(MAVU_NS_MAVU, MAVU_SM_POST, 0, "token", body.constData(),
                                       kDoctor.toUtf8().constData(), 1, u.constData(), 5)),
             "SendToMavu"},
            {lib->Take(lib->GetTokenMavu(MAVU_NS_MAVU, kDoctor.toUtf8().constData(), 1, u.constData(), 5)),
             "GetTokenMavu"},
        };
        for (const auto& [answer, func] : answers) {
            SCOPED_TRACE(func);
            const auto values = XmlValues(answer);
            EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("9999")) << answer.toStdString();
            EXPECT_EQ(values.value(QStringLiteral("faultyAttribute")), QString::fromLatin1(func));
            EXPECT_TRUE(values.value(QStringLiteral("reason")).contains(QStringLiteral("само по HTTPS")))
                << values.value(QStringLiteral("reason")).toStdString();
            EXPECT_FALSE(answer.contains("root:")) << "nothing of /etc/passwd is read";
            EXPECT_FALSE(answer.contains("SECRET-CONTENTS")) << "nothing of a local file is read";
        }
    }
    // After all rows, the listener waits 200 ms for a connection; none may come.
    EXPECT_FALSE(listener.waitForNewConnection(200)) << "nothing was sent";
    EXPECT_FALSE(listener.hasPendingConnections());

    // An address without a scheme is taken as HTTPS.
    const QString bare = sim->Base().mid(QStringLiteral("https://").size()) + QStringLiteral("/files/report.xml");
    const QByteArray fetched =
        lib->Take(lib->SendToMavuEx(MAVU_NS_MAVU, MAVU_SM_GET, 0, "", 1, bare.toUtf8().constData(), 5));
    EXPECT_TRUE(fetched.startsWith("<?xml")) << fetched.toStdString();
}

TEST_F(MavuAbiTest, TraceTimeoutReplacesTheArgument)
{
    // Settings: trace=1, timeout=3. A 1-second argument would fail against a 1.5-second delay.
    const QByteArray token = Token();
    // The 1.5-second delay lies between the 1-second argument and the 3-second settings timeout,
    // so only the settings value lets this call succeed.
    sim->Control(R"({"faults": {"issue": {"delay": 1.5, "times": 1}}})");
    const QByteArray answer = Issue(token, P001Message(QStringLiteral("LRN-SLOW")), 1);
    EXPECT_EQ(XmlValues(answer).value(QStringLiteral("messageType")), QStringLiteral("P002")) << answer.toStdString();
}

TEST_F(MavuAbiTest, CallsFromTwoThreadsAtOnce)
{
    const QByteArray token = Token();
    QByteArray answers[2];
    // Both threads share the loaded library and the token, with distinct message numbers.
    std::thread a([&] { answers[0] = Issue(token, P001Message(QStringLiteral("LRN-THREAD-A"), 5)); });
    std::thread b([&] { answers[1] = Issue(token, P001Message(QStringLiteral("LRN-THREAD-B"), 5)); });
    a.join();
    b.join();
    for (const QByteArray& answer : answers)
        EXPECT_EQ(XmlValues(answer).value(QStringLiteral("messageType")), QStringLiteral("P002"))
            << answer.toStdString();
}

TEST_F(MavuAbiTest, TraceRecordsEveryCallWithoutTokensInClear)
{
    lib->ClearTraceLog();
    const QByteArray token = Token();
    // A token longer than eight characters makes its masked form differ from the token itself.
    ASSERT_GT(token.size(), 8);
    Issue(token, P001Message(QStringLiteral("LRN-TRACE")));
    const QString log = QString::fromUtf8(lib->TraceLog());
    const QString hyphens(43, u'-');
    // The token request's record carries the serial as its data, framed by lines of 43 hyphens.
    EXPECT_TRUE(log.contains(QStringLiteral("   uri : ns_Mavu\r\n  func : GetTokenMavu\r\n  Type : request\r\n") +
                             hyphens + QStringLiteral("\r\n  Data : \r\n") + kDoctor + QStringLiteral("\r\n") +
                             hyphens + QStringLiteral("\r\n\r\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("  func : GetTokenMavu\r\n  Type : response\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("   uri : ") + IssueUrl() +
                             QStringLiteral("\r\n  func : SendToMavu\r\n  Type : request\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("  func : SendToMavu\r\n  Type : Responce RAW \r\n")));
    // The log was cleared first, so it must begin with the time line of the first record.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^\* time : \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\r\n)")).match(log).hasMatch());
    EXPECT_FALSE(log.contains(QString::fromUtf8(token)));
    EXPECT_TRUE(log.contains(QString::fromUtf8(token.left(8)) + QStringLiteral("…")));
}

TEST_F(MavuAbiTest, DownloadWithoutGuiOrFileName)
{
    const QString file = sim->Base() + QStringLiteral("/files/report.xml");
    QFile fixture(testsupport::SourceDir() + QStringLiteral("/tests/sim/fixtures/downloads/report.xml"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray expected = fixture.readAll();
    // No file name announced: the body is the answer.
    const QByteArray plain = lib->Take(lib->SendToMavuEx(
        MAVU_NS_MAVU, MAVU_SM_GETDOWNLOAD, 0, "", 1, (file + QStringLiteral("?noname=1")).toUtf8().constData(), 10));
    EXPECT_EQ(plain, expected);
    // A file name announced, but no GUI to ask where to save it: the save dialog counts as cancelled.
    const QByteArray saved =
        lib->Take(lib->SendToMavuEx(MAVU_NS_MAVU, MAVU_SM_GETDOWNLOAD, 0, "", 1, file.toUtf8().constData(), 10));
    EXPECT_EQ(saved, QByteArray());
}

TEST_F(MavuAbiTest, CertificateDialogWithoutGuiIsCancelled)
{
    char* text = nullptr;
    char* error = nullptr;
    EXPECT_EQ(lib->CertificateDialog("", &text, &error), 0);
    EXPECT_EQ(lib->Take(text), QByteArray());
    EXPECT_EQ(lib->Take(error), QByteArray());

    TCertificateInfo info;
    // The record is filled with non-zero bytes first, so the all-zero comparison shows the library
    // cleared it rather than left it untouched.
    std::memset(&info, 0x5A, sizeof info);
    error = nullptr;
    EXPECT_EQ(lib->CertificateDialogEx(nullptr, &info, &error), 0);
    EXPECT_EQ(lib->Take(error), QByteArray());
    const TCertificateInfo cleared{};
    EXPECT_EQ(std::memcmp(&info, &cleared, sizeof info), 0);
    EXPECT_EQ(lib->Take(lib->CertificateDialogSharp("MY")), QByteArray());
    EXPECT_EQ(lib->Take(lib->CertificateDialogExSharp("MY")), QByteArray());

    // A store name that is not a plain folder name is an error, answered in ErrorText.
    error = nullptr;
    // "../outside" is not a plain folder name; the answer in the error text names
    // CertificateDialog, and the text stays empty.
    EXPECT_EQ(lib->CertificateDialog("../outside", &text, &error), 0);
    EXPECT_EQ(lib->Take(text), QByteArray());
    const auto values = XmlValues(lib->Take(error));
    EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("9999"));
    EXPECT_EQ(values.value(QStringLiteral("faultyAttribute")), QStringLiteral("CertificateDialog"));
}

TEST_F(MavuAbiTest, SignXmlThroughTheInterface)
{
    const QByteArray message = P001Message(QStringLiteral("LRN-SIGN"));
    const QByteArray signedXml =
        lib->Take(lib->SignXML(kDoctor.toUtf8().constData(), message.constData(), MAVU_NS_MAVU));
    ASSERT_FALSE(signedXml.isEmpty());
    QString output;
    // XmlSecVerify returns 0 when the signed XML verifies against the simulator's CA.
    EXPECT_EQ(XmlSecVerify(signedXml, sim->CaFile(), &output), 0) << output.toStdString();
    // Nothing to sign, or nothing to sign with: empty.
    EXPECT_EQ(lib->Take(lib->SignXMLSharp(kDoctor.toUtf8().constData(), message.constData(), MAVU_NS_NHIF)),
              QByteArray());
    EXPECT_EQ(lib->Take(lib->SignXML(kDoctor.toLower().toUtf8().constData(), message.constData(), MAVU_NS_MAVU)),
              QByteArray());
    EXPECT_EQ(lib->Take(lib->SignXML(kDoctor.toUtf8().constData(), "not xml <", MAVU_NS_MAVU)), QByteArray());
}

} // namespace

// The token path through the loaded library in a program with a QApplication, as the application uses it: the PIN
// dialog on the GUI thread, a prescription issued with the token as signer and TLS client certificate, a token
// pulled out in the middle of a send, a wrong PIN; the answers are the library's in-band ones and no file the library
// writes holds the PIN.

#include "GuiWait.h"
#include "MavuLibrary.h"
#include "MavuTestSupport.h"
#include "Simulator.h"
#include "SoftHsmToken.h"

#include <QApplication>
#include <QDirIterator>
#include <QInputDialog>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace mavutest;

namespace {

// Drives the library loaded through TMavuLibrary against the simulator, with every certificate on
// SoftHSM tokens reached through the shim module named in Settings.ini. SetUpTestSuite makes two
// tokens with the same PIN, points the shim at SoftHSM and at its control file, and gives the
// library an empty file store, so every certificate it finds comes from a token. Tests run library
// calls through WithPinAnswers, which keeps this thread processing events so the library's PIN
// dialog can be shown and answered while a worker thread waits in the call. SetUp and TearDown
// both set the shim back to present, and TearDown fails the test if any file under the library's
// folder holds the PIN.
const QString kPin = QStringLiteral("528301");

class TokenAbiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const QString root = testsupport::TestTempRoot();
        hsm = new testsupport::TSoftHsm(root + QStringLiteral("/softhsm"));
        sim = new testsupport::TSimulator();
        ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
        // The test requires AddToken to answer an empty text, and the suite stops here otherwise.
        ASSERT_EQ(hsm->AddToken(QStringLiteral("Doctor card"), kPin,
                                sim->Pki(QStringLiteral("doctor"), QStringLiteral(".key")),
                                sim->Pki(QStringLiteral("doctor"), QStringLiteral(".crt"))),
                  QString());
        ASSERT_EQ(hsm->AddToken(QStringLiteral("Second card"), kPin,
                                sim->Pki(QStringLiteral("doctor2"), QStringLiteral(".key")),
                                sim->Pki(QStringLiteral("doctor2"), QStringLiteral(".crt"))),
                  QString());
        // The shim reads the control file at every call and loads the target module when its
        // function list is first asked for, so both are set before Load.
        qputenv("ZORVIK_TOKEN_SHIM_CONTROL", (hsm->Dir() + QStringLiteral("/shim-control")).toUtf8());
        qputenv("ZORVIK_TOKEN_SHIM_TARGET", testsupport::TSoftHsm::kModule.toUtf8());
        // An empty MY folder means the library finds no file certificates.
        QDir().mkpath(root + QStringLiteral("/empty-store/MY"));
        qputenv("ZORVIK_CERTSTORE", (root + QStringLiteral("/empty-store")).toUtf8());
        lib = new TMavuLibrary();
        // Removes the previous run's files so that TearDown's PIN scan sees only what this run's
        // library wrote.
        QDir(root + QStringLiteral("/token-app")).removeRecursively();
        // Load must answer an empty text. The settings send the auth host to the simulator's auth
        // port, trust the simulator's CA, and make the shim the only PKCS#11 module with p11-kit
        // off.
        ASSERT_EQ(lib->Load(root + QStringLiteral("/token-app/"),
                            QStringLiteral("[debug]\r\ntrace=1\r\n"
                                           "[endpoints]\r\nauthHostTest=127.0.0.1:%1\r\n"
                                           "namespace=https://nhis.sim.invalid\r\n"
                                           "[tls]\r\ncaFile=%2\r\n"
                                           "[pkcs11]\r\np11kit=0\r\nmodules=%3\r\n")
                                .arg(sim->AuthPort())
                                .arg(sim->CaFile(), QStringLiteral(ZORVIK_TOKEN_SHIM))
                                .toUtf8()),
                  "");
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(lib, nullptr);
        sim->Reset();
        sim->ClearJournal();
        // Every test starts with the token in, whatever the previous test left behind.
        Control("present");
    }
    void TearDown() override
    {
        Control("present");
        QDirIterator it(testsupport::TestTempRoot() + QStringLiteral("/token-app"), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            EXPECT_FALSE(testsupport::ReadFileBytes(file).contains(kPin.toUtf8())) << file.toStdString();
        }
    }

    static void Control(const char* state)
    {
        testsupport::WriteFileBytes(hsm->Dir() + QStringLiteral("/shim-control"), QByteArray(state));
    }

    // Runs a library call on a worker thread while this thread answers every PIN dialog with the next of `pins`
    // (cancelling when none is left); answers how many were shown.
    static int WithPinAnswers(const std::function<void()>& call, QStringList pins)
    {
        int shown = 0;
        // The timer lives on this thread and polls every 20 ms. It fires only while
        // ProcessEventsUntil is handling events, which is while the worker is inside the call.
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QInputDialog*>(w);
                if (!dialog || !dialog->isVisible() || w->objectName() != QStringLiteral("TokenPinDialog"))
                    continue;
                ++shown;
                // Once pins runs out, a dialog is rejected, so a test that passes no pins still
                // counts any dialog that appears, and the library sees a cancel.
                if (pins.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->setTextValue(pins.takeFirst());
                    dialog->accept();
                }
            }
        });
        timer.start();
        std::atomic<bool> done{false};
        // The call runs on a worker so this thread stays free for the dialog. done is atomic
        // because the worker writes it and this thread reads it.
        std::thread worker([&] {
            call();
            done = true;
        });
        // Waits at most 120 seconds. The join after it keeps the references the lambdas capture
        // alive until the worker ends.
        EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return done.load(); }, 120000));
        worker.join();
        return shown;
    }

    QByteArray Token(const QString& serial) const
    {
        // Passes an empty URI and a 10-second timeout. The result is the answer's accessToken
        // value, empty when the answer has none.
        const QByteArray answer = lib->Take(lib->GetTokenMavu(MAVU_NS_MAVU, serial.toUtf8().constData(), 1, "", 10));
        return XmlValues(answer).value(QStringLiteral("accessToken")).toUtf8();
    }
    QByteArray Issue(const QByteArray& token, const QString& lrn) const
    {
        const QString url = sim->Base() + QStringLiteral("/v3/eprescription/doctor/issue");
        return lib->Take(lib->SendToMavu(MAVU_NS_MAVU, MAVU_SM_POST, 1, token.constData(), P001Message(lrn).constData(),
                                         kDoctor.toUtf8().constData(), 1, url.toUtf8().constData(), 10));
    }
    int IssuesReceived() const
    {
        int issues = 0;
        // Counts journal entries for the issue endpoint only, and the journal is cleared in SetUp
        // and again wherever a test wants only later sends counted.
        for (const QJsonObject& request : sim->Journal())
            issues += request[QStringLiteral("endpoint")].toString() == QStringLiteral("issue") ? 1 : 0;
        return issues;
    }

    static inline testsupport::TSoftHsm* hsm = nullptr;
    static inline testsupport::TSimulator* sim = nullptr;
    static inline TMavuLibrary* lib = nullptr;
};

TEST_F(TokenAbiTest, PrescriptionIssuedWithTheTokenThroughTheLibrary)
{
    QByteArray token, answer;
    // One PIN for the token request and the signed send after it; the next test's calls find it known.
    EXPECT_LE(WithPinAnswers(
                  [&] {
                      token = Token(kDoctor);
                      answer = Issue(token, QStringLiteral("LRN-CARD-1"));
                  },
                  {kPin}),
              1);
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(XmlValues(answer).value(QStringLiteral("messageType")), QStringLiteral("P002")) << answer.toStdString();
    // Each issue request must carry a valid message signature by kDoctor and a TLS client
    // certificate of the same serial, both made with the token's key.
    for (const QJsonObject& request : sim->Journal()) {
        if (request[QStringLiteral("endpoint")].toString() != QStringLiteral("issue"))
            continue;
        EXPECT_TRUE(request[QStringLiteral("signature")][QStringLiteral("valid")].toBool());
        EXPECT_EQ(request[QStringLiteral("signature")][QStringLiteral("signer")][QStringLiteral("serial")].toString(),
                  kDoctor);
        EXPECT_EQ(request[QStringLiteral("clientCert")][QStringLiteral("serial")].toString(), kDoctor);
    }
    EXPECT_EQ(IssuesReceived(), 1);
}

TEST_F(TokenAbiTest, TokenPulledOutDuringASendIsAnErrorAnswerAndPuttingItBackWorks)
{
    QByteArray token;
    // Getting the token logs in once. Clearing the journal afterwards makes IssuesReceived count
    // only the sends below.
    WithPinAnswers([&] { token = Token(kDoctor); }, {kPin});
    ASSERT_FALSE(token.isEmpty());
    sim->ClearJournal();

    // The message signature is made; the token is gone for the TLS handshake.
    Control("removeafter 1");
    QByteArray answer;
    // Zero dialogs: the PIN is already known, so the removal, not a prompt, decides the answer.
    EXPECT_EQ(WithPinAnswers([&] { answer = Issue(token, QStringLiteral("LRN-CARD-2")); }, {}), 0);
    const auto values = XmlValues(answer);
    EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("9999")) << answer.toStdString();
    EXPECT_TRUE(values.value(QStringLiteral("reason")).contains(QStringLiteral("не е поставен или е изваден")))
        << answer.toStdString();
    // The request never reached the simulator's issue endpoint.
    EXPECT_EQ(IssuesReceived(), 0);

    // Put back: the same program signs and sends again (the token asks for its PIN again after a removal ends
    // the login; the library still knows it).
    Control("present");
    // No pins are given, so any dialog would be cancelled. A P002 answer therefore shows the kept
    // PIN was used.
    WithPinAnswers([&] { answer = Issue(token, QStringLiteral("LRN-CARD-2")); }, {});
    EXPECT_EQ(XmlValues(answer).value(QStringLiteral("messageType")), QStringLiteral("P002")) << answer.toStdString();
    EXPECT_EQ(IssuesReceived(), 1);
}

TEST_F(TokenAbiTest, WrongPinGivesNoSignatureAndTheReasonInTheTrace)
{
    const QByteArray message = P001Message(QStringLiteral("LRN-CARD-3"));
    QByteArray signedXml;
    // Cleared so that only this call's trace lines are searched.
    lib->ClearTraceLog();
    // Exactly one dialog: had the library asked again within the call, a second dialog would be
    // rejected and counted.
    EXPECT_EQ(WithPinAnswers(
                  [&] {
                      signedXml =
                          lib->Take(lib->SignXML(kDoctor2.toUtf8().constData(), message.constData(), MAVU_NS_MAVU));
                  },
                  {QStringLiteral("1111")}),
              1);
    // A refused PIN yields an empty result rather than an unsigned or partial document.
    EXPECT_EQ(signedXml, QByteArray());
    const QString trace = QString::fromUtf8(lib->TraceLog());
    EXPECT_TRUE(trace.contains(QStringLiteral("Грешен ПИН код за токена „Second card“"))) << trace.toStdString();

    // The refused PIN is not kept, so the next call asks again. The correct PIN then gives a
    // signature that verifies against the simulator's CA.
    EXPECT_EQ(WithPinAnswers(
                  [&] {
                      signedXml =
                          lib->Take(lib->SignXML(kDoctor2.toUtf8().constData(), message.constData(), MAVU_NS_MAVU));
                  },
                  {kPin}),
              1);
    QString output;
    EXPECT_EQ(XmlSecVerify(signedXml, sim->CaFile(), &output), 0) << output.toStdString();
}

} // namespace

// Certificates and keys on a smart card or token, played by SoftHSM tokens made for this test program: listing,
// the enveloped signature checked by xmlsec1, the token key as TLS client key against the simulator, the PIN
// dialog, a wrong and a locked PIN, a token pulled out, and no PIN in any file the library writes.

#include "GuiWait.h"
#include "MavuTestSupport.h"
#include "Simulator.h"
#include "SoftHsmToken.h"
#include "common/Errors.h"
#include "mavu/src/CertStore.h"
#include "mavu/src/CertificateDialog.h"
#include "mavu/src/Communicators.h"
#include "mavu/src/MavuEnvironment.h"
#include "mavu/src/Pkcs11.h"

#include <QDirIterator>
#include <QInputDialog>
#include <QScopeGuard>
#include <QUuid>
#include <atomic>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

using namespace mavu;
using namespace mavutest;

namespace {

const QString kPin = QStringLiteral("739164");
const QString kDoctorToken = QStringLiteral("Zorvik Test");
const QString kShimToken = QStringLiteral("Zorvik Shim");
const QString kTempToken = QStringLiteral("Zorvik Temp");

class TokenTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        hsm = new testsupport::TSoftHsm(testsupport::TestTempRoot() + QStringLiteral("/softhsm"));
        sim = new testsupport::TSimulator();
        ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
        ASSERT_EQ(hsm->AddToken(kDoctorToken, kPin, sim->Pki(QStringLiteral("doctor"), QStringLiteral(".key")),
                                sim->Pki(QStringLiteral("doctor"), QStringLiteral(".crt"))),
                  QString());
        ASSERT_EQ(hsm->AddToken(kShimToken, kPin, sim->Pki(QStringLiteral("doctor2"), QStringLiteral(".key")),
                                sim->Pki(QStringLiteral("doctor2"), QStringLiteral(".crt"))),
                  QString());
        // SoftHSM reads its tokens when it is initialised: every token of the program is made before.
        ASSERT_EQ(hsm->AddToken(kTempToken, kPin, sim->Pki(QStringLiteral("selfsigned"), QStringLiteral(".key")),
                                sim->Pki(QStringLiteral("selfsigned"), QStringLiteral(".crt"))),
                  QString());
        qputenv("ZORVIK_TOKEN_SHIM_CONTROL", (hsm->Dir() + QStringLiteral("/shim-control")).toUtf8());
        qputenv("ZORVIK_TOKEN_SHIM_TARGET", testsupport::TSoftHsm::kModule.toUtf8());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(sim, nullptr);
        sim->Reset();
        sim->ClearJournal();
        app = testsupport::TestTempRoot() + QStringLiteral("/token-") +
              QUuid::createUuid().toString(QUuid::Id128).left(8);
        QDir().mkpath(app + QStringLiteral("/system"));
        QDir().mkpath(app + QStringLiteral("/store/MY")); // no file certificates: every certificate is a token's
        qputenv("ZORVIK_CERTSTORE", (app + QStringLiteral("/store")).toUtf8());
        SetLibraryDirForTests(app + QStringLiteral("/system"));
        UseModule(testsupport::TSoftHsm::kModule);
        Control("present");
        ForgetTokensForTests();
        prompts = 0;
        SetPinPromptForTests([this](const QString&, const QString& hint) -> std::optional<QString> {
            ++prompts;
            lastHint = hint;
            return answers.isEmpty() ? std::nullopt : std::optional<QString>(answers.takeFirst());
        });
    }
    void TearDown() override
    {
        SetPinPromptForTests({});
        ForgetTokensForTests();
        Control("present");
        // Nothing the library wrote may hold the PIN.
        QDirIterator it(app, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            EXPECT_FALSE(testsupport::ReadFileBytes(file).contains(kPin.toUtf8())) << file.toStdString();
        }
        SetLibraryDirForTests({});
        QDir(app).removeRecursively();
    }

    // The library's settings: trace on, the simulator's CA, the one module (none of the system's).
    void UseModule(const QString& module) const
    {
        QFile ini(app + QStringLiteral("/system/Settings.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[debug]\r\ntrace=1\r\n[tls]\r\ncaFile=%1\r\n[pkcs11]\r\np11kit=0\r\nmodules=%2\r\n")
                      .arg(sim->CaFile(), module)
                      .toUtf8());
        ini.close();
        ReloadSettingsForTests();
    }
    static QString ShimModule() { return QStringLiteral(ZORVIK_TOKEN_SHIM); }
    void Control(const char* state) const
    {
        testsupport::WriteFileBytes(hsm->Dir() + QStringLiteral("/shim-control"), QByteArray(state));
    }

    // The error text of a call that must fail.
    static QString ErrorOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const EError& e) {
            return e.Message();
        }
        return QStringLiteral("<no error>");
    }

    QByteArray SignWith(const QString& serial) const
    {
        TMavuSendComunicator comm;
        comm.SetCertificateNumber(serial);
        return comm.SignXML(P001Message(QStringLiteral("LRN-TOKEN")));
    }

    QByteArray TokenAnswer(const QString& serial) const
    {
        TMavuTokenComunicator comm;
        comm.SetCertificateNumber(serial);
        comm.SetUri(sim->AuthBase() + QStringLiteral("/token"));
        EXPECT_EQ(comm.Send(TSendMethod::sm_Get), 200) << comm.ReceiveData().toStdString();
        return XmlValues(comm.ReceivedStream()).value(QStringLiteral("accessToken")).toUtf8();
    }

    static inline testsupport::TSoftHsm* hsm = nullptr;
    static inline testsupport::TSimulator* sim = nullptr;
    QString app;
    QStringList answers;
    std::atomic<int> prompts{0};
    QString lastHint;
};

TEST_F(TokenTest, TokenCertificateIsListedInItsGroupWithTheTokenLabel)
{
    TCertStore store;
    store.Open();
    const TCertificateRef cert = store.FindCertificate(kDoctor);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->Source(), TStoreCertificate::TSource::Token);
    EXPECT_TRUE(cert->HasKeyFile());
    bool labelShown = false;
    for (const auto& [label, text] : cert->Details())
        labelShown = labelShown || (label == QStringLiteral("Токен") && text == kDoctorToken);
    EXPECT_TRUE(labelShown);

    TCertificateDialog dialog;
    dialog.LoadCertificates(store);
    const TCertificateListModel& m = *dialog.Model();
    QStringList valid;
    const QModelIndex group = m.index(cg_Valid, 0);
    for (int row = 0; row < m.rowCount(group); ++row)
        valid.append(m.index(row, 0, group).data().toString());
    EXPECT_TRUE(valid.contains(kDoctor) && valid.contains(kDoctor2)) << valid.join(u' ').toStdString();
    EXPECT_EQ(m.GroupRowCount(cg_Invalid) + m.GroupRowCount(cg_Untrusted), 0);
    // Listing needs no PIN.
    EXPECT_EQ(prompts, 0);
}

TEST_F(TokenTest, SignatureWithTheTokenKeyVerifiesAndAChangedByteFails)
{
    answers = {kPin};
    const QByteArray signedXml = SignWith(kDoctor);
    ASSERT_FALSE(signedXml.isEmpty());
    QString output;
    EXPECT_EQ(XmlSecVerify(signedXml, sim->CaFile(), &output), 0) << output.toStdString();

    QByteArray changed = signedXml;
    const qsizetype at = changed.indexOf("LRN-TOKEN");
    ASSERT_GT(at, 0);
    changed[at] = 'X';
    EXPECT_NE(XmlSecVerify(changed, sim->CaFile()), 0);

    // Asked once per token and run, and the same key signs like the file key (deterministic RSA PKCS#1 v1.5).
    EXPECT_FALSE(SignWith(kDoctor).isEmpty());
    EXPECT_EQ(prompts, 1);
}

TEST_F(TokenTest, PinDialogRunsOnTheGuiThread)
{
    QByteArray signedXml;
    testsupport::RunAnsweringWindow(
        [&] {
            SetPinPromptForTests({});
            signedXml = SignWith(kDoctor);
        },
        [](QWidget* w) { return w->objectName() == QStringLiteral("TokenPinDialog"); },
        [](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->labelText().contains(kDoctorToken));
            EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
            dialog->setTextValue(kPin);
            dialog->accept();
        });
    EXPECT_EQ(XmlSecVerify(signedXml, sim->CaFile()), 0);
}

TEST_F(TokenTest, WrongPinSaysWhatTheTokenReportsAndIsAskedAgainNextTime)
{
    answers = {QStringLiteral("000000")};
    const QString error = ErrorOf([&] { SignWith(kDoctor); });
    EXPECT_TRUE(error.contains(QStringLiteral("Грешен ПИН код за токена „Zorvik Test“"))) << error.toStdString();
    // SoftHSM reports few tries left after a wrong PIN; the next dialog says so too.
    EXPECT_TRUE(error.contains(QStringLiteral("Остават малко опити"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("000000")));

    answers = {kPin};
    EXPECT_EQ(XmlSecVerify(SignWith(kDoctor), sim->CaFile()), 0);
    EXPECT_EQ(prompts, 2);
    EXPECT_TRUE(lastHint.contains(QStringLiteral("Остават малко опити"))) << lastHint.toStdString();
}

// The token's owner changes its PIN (as with the issuer's tool) while this program keeps the token open, and the
// token is logged out, as after it was taken out and put back. Through the module the library uses, in this process
// (one module instance holds the login of the whole process). Answers the failure, empty on success.
QString ChangePinAndLogOut(const QString& label, const QString& from, const QString& to)
{
    void* module = dlopen(ZORVIK_TOKEN_SHIM, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return QStringLiteral("dlopen: ") + QString::fromUtf8(dlerror());
    const auto unload = qScopeGuard([module] { dlclose(module); });
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    if (!get || get(&f) != CKR_OK)
        return QStringLiteral("no function list");
    // The library has initialised the module already.
    if (const CK_RV rv = f->C_Initialize(nullptr); rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return QStringLiteral("C_Initialize");
    CK_SLOT_ID slots[16];
    CK_ULONG count = 16;
    if (f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK)
        return QStringLiteral("C_GetSlotList");
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info = {};
        if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK ||
            QString::fromUtf8(reinterpret_cast<const char*>(info.label), sizeof info.label).trimmed() != label)
            continue;
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
            return QStringLiteral("C_OpenSession");
        const auto close = qScopeGuard([&] { f->C_CloseSession(session); });
        QByteArray oldPin = from.toUtf8();
        QByteArray newPin = to.toUtf8();
        if (f->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data()), CK_ULONG(oldPin.size()),
                        reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), CK_ULONG(newPin.size())) != CKR_OK)
            return QStringLiteral("C_SetPIN");
        // Logging out ends the login of every session of the process, the library's too.
        return f->C_Logout(session) == CKR_OK ? QString() : QStringLiteral("C_Logout");
    }
    return QStringLiteral("no token ") + label;
}

// A remembered PIN that stops working is forgotten: it is tried once, then the user is asked, and only the user's
// answers are tried after that.
TEST_F(TokenTest, ARememberedPinThatStoppedWorkingIsTriedOnceAndForgotten)
{
    const QString newPin = QStringLiteral("582047");
    const QString logins = hsm->Dir() + QStringLiteral("/shim-control-logins");
    UseModule(ShimModule());
    answers = {kPin};
    EXPECT_EQ(XmlSecVerify(SignWith(kDoctor2), sim->CaFile()), 0);
    ASSERT_EQ(prompts, 1);
    QFile::remove(logins);
    ASSERT_EQ(ChangePinAndLogOut(kShimToken, kPin, newPin), QString());
    // The other tests of the program share the token: its PIN goes back however this one ends.
    const auto restore = qScopeGuard([&] { ChangePinAndLogOut(kShimToken, newPin, kPin); });

    // The remembered PIN is refused; the user is asked and cancels.
    const QString error = ErrorOf([&] { SignWith(kDoctor2); });
    EXPECT_TRUE(error.contains(QStringLiteral("Не е въведен ПИН код за токена „Zorvik Shim“"))) << error.toStdString();
    EXPECT_EQ(prompts, 2);
    // The next signature asks at once and the new PIN opens the token.
    answers = {newPin};
    EXPECT_EQ(XmlSecVerify(SignWith(kDoctor2), sim->CaFile()), 0);
    EXPECT_EQ(prompts, 3);
    // Two logins: the old PIN once (refused), the new one.
    EXPECT_EQ(testsupport::ReadFileText(logins), QStringLiteral("a0\n0\n"));
}

TEST_F(TokenTest, CancelledOrEmptyPinSignsNothing)
{
    for (const QStringList& given : {QStringList(), QStringList{QString()}}) {
        answers = given;
        const QString error = ErrorOf([&] { SignWith(kDoctor); });
        EXPECT_TRUE(error.contains(QStringLiteral("Не е въведен ПИН код за токена „Zorvik Test“")))
            << error.toStdString();
    }
    EXPECT_EQ(prompts, 2);
}

// p11-kit's module files as it reads them (package, system, user folder; the user's file of a name replaces the
// others of that name), modules of trust policy left out, and the settings' modules after them, each library once.
TEST_F(TokenTest, ModulesComeFromP11KitAndTheSettingsEachOnce)
{
    const QString config = app + QStringLiteral("/config");
    QDir().mkpath(config + QStringLiteral("/pkcs11/modules"));
    testsupport::WriteFileBytes(config + QStringLiteral("/pkcs11/modules/card.module"),
                                "# the reader of the practice\nmodule: /opt/card/libcard-pkcs11.so\n");
    testsupport::WriteFileBytes(config + QStringLiteral("/pkcs11/modules/relative.module"),
                                "module: libother-pkcs11.so\n");
    testsupport::WriteFileBytes(config + QStringLiteral("/pkcs11/modules/anchors.module"),
                                "module: /opt/trust/libanchors.so\ntrust-policy: yes\n");
    testsupport::WriteFileBytes(config + QStringLiteral("/pkcs11/modules/softhsm2.module"),
                                "module: /usr/lib/softhsm/libsofthsm2.so\n");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QFile ini(app + QStringLiteral("/system/Settings.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[pkcs11]\r\nmodules= %1 ; /opt/card/libcard-pkcs11.so\r\n")
                  .arg(testsupport::TSoftHsm::kModule)
                  .toUtf8());
    ini.close();
    ReloadSettingsForTests();
    const QStringList modules = Pkcs11ModulePaths();
    qputenv("XDG_CONFIG_HOME", oldConfig);

    EXPECT_EQ(modules.count(QStringLiteral("/opt/card/libcard-pkcs11.so")), 1) << modules.join(u' ').toStdString();
    EXPECT_TRUE(modules.contains(QStringLiteral(ZORVIK_P11_MODULE_DIR "/libother-pkcs11.so")));
    EXPECT_FALSE(modules.contains(QStringLiteral("/opt/trust/libanchors.so")));
    int softhsm = 0;
    for (const QString& m : modules)
        softhsm += m.contains(QLatin1String("libsofthsm2.so")) ? 1 : 0;
    EXPECT_EQ(softhsm, 1) << modules.join(u' ').toStdString();

    // p11kit=0: the settings' modules only.
    UseModule(testsupport::TSoftHsm::kModule);
    EXPECT_EQ(Pkcs11ModulePaths(), QStringList{testsupport::TSoftHsm::kModule});
}

TEST_F(TokenTest, LockedPinIsReportedWithoutAsking)
{
    UseModule(ShimModule());
    Control("locked");
    answers = {kPin};
    const QString error = ErrorOf([&] { SignWith(kDoctor2); });
    EXPECT_TRUE(error.contains(QStringLiteral("блокиран"))) << error.toStdString();
    EXPECT_EQ(prompts, 0);
}

TEST_F(TokenTest, TokenPulledOutBeforeSigningAndPutBack)
{
    UseModule(ShimModule());
    answers = {kPin};
    TMavuSendComunicator comm;
    comm.SetCertificateNumber(kDoctor2); // chosen while the token is in
    ASSERT_NE(comm.Certificate(), nullptr);
    Control("removed");
    const QString error = ErrorOf([&] { comm.SignXML(P001Message(QStringLiteral("LRN-GONE"))); });
    EXPECT_TRUE(error.contains(QStringLiteral("Токенът „Zorvik Shim“ не е поставен или е изваден")))
        << error.toStdString();
    // Not listed while out.
    TCertStore store;
    store.Open();
    EXPECT_EQ(store.FindCertificate(kDoctor2), nullptr);

    Control("present");
    EXPECT_EQ(XmlSecVerify(SignWith(kDoctor2), sim->CaFile()), 0);
    EXPECT_EQ(prompts, 1); // the PIN of this run still opens it
}

// SoftHSM's own way of losing a token: deleted while the program has it open (the one test that uses it).
TEST_F(TokenTest, TokenDeletedWhileInUse)
{
    answers = {kPin};
    TMavuSendComunicator comm;
    comm.SetCertificateNumber(kSelfSigned);
    const QByteArray message = P001Message(QStringLiteral("LRN-TEMP"));
    EXPECT_EQ(XmlSecVerify(comm.SignXML(message), sim->Pki(QStringLiteral("selfsigned"), QStringLiteral(".crt"))), 0);

    QProcess del;
    del.start(QStringLiteral("softhsm2-util"),
              {QStringLiteral("--delete-token"), QStringLiteral("--token"), kTempToken});
    ASSERT_TRUE(del.waitForFinished(60000));
    ASSERT_EQ(del.exitCode(), 0) << del.readAll().toStdString();

    const QString error = ErrorOf([&] { comm.SignXML(message); });
    EXPECT_TRUE(error.contains(QStringLiteral("Токенът „Zorvik Temp“ не е поставен или е изваден")))
        << error.toStdString();
    TCertStore store;
    store.Open();
    EXPECT_EQ(store.FindCertificate(kSelfSigned), nullptr);
}

TEST_F(TokenTest, TokenPulledOutAfterSigningInTheMiddleOfASend)
{
    UseModule(ShimModule());
    answers = {kPin};
    // The token request made the key ready; the message signature is the last signature the token makes.
    const QByteArray token = TokenAnswer(kDoctor2);
    ASSERT_FALSE(token.isEmpty());
    sim->ClearJournal();
    Control("removeafter 1");
    TMavuSendComunicator comm;
    comm.SetCertificateNumber(kDoctor2);
    comm.Token = QString::fromUtf8(token);
    comm.DataToSend = QString::fromUtf8(P001Message(QStringLiteral("LRN-PULLED")));
    comm.SetUri(sim->Base() + QStringLiteral("/v3/eprescription/doctor/issue"));
    const QString error = ErrorOf([&] { comm.Send(TSendMethod::sm_Post, true); });
    EXPECT_TRUE(error.contains(QStringLiteral("не е поставен или е изваден"))) << error.toStdString();
    for (const QJsonObject& request : sim->Journal())
        EXPECT_NE(request[QStringLiteral("endpoint")].toString(), QStringLiteral("issue"));
}

TEST_F(TokenTest, PrescriptionIssuedWithTheTokenAsSignerAndClientCertificate)
{
    answers = {kPin};
    const QByteArray token = TokenAnswer(kDoctor);
    ASSERT_FALSE(token.isEmpty());

    TMavuSendComunicator comm;
    comm.SetCertificateNumber(kDoctor);
    comm.Token = QString::fromUtf8(token);
    comm.DataToSend = QString::fromUtf8(P001Message(QStringLiteral("LRN-TOKEN-ISSUE"), 2));
    comm.SetUri(sim->Base() + QStringLiteral("/v3/eprescription/doctor/issue"));
    ASSERT_EQ(comm.Send(TSendMethod::sm_Post, true), 200) << comm.ReceiveData().toStdString();
    EXPECT_EQ(XmlValues(comm.ReceivedStream()).value(QStringLiteral("messageType")), QStringLiteral("P002"))
        << comm.ReceiveData().toStdString();

    const auto journal = sim->Journal();
    int issues = 0;
    for (const QJsonObject& request : journal) {
        if (request[QStringLiteral("endpoint")].toString() != QStringLiteral("issue"))
            continue;
        ++issues;
        EXPECT_TRUE(request[QStringLiteral("signature")][QStringLiteral("valid")].toBool());
        EXPECT_EQ(request[QStringLiteral("signature")][QStringLiteral("signer")][QStringLiteral("serial")].toString(),
                  kDoctor);
        EXPECT_EQ(request[QStringLiteral("clientCert")][QStringLiteral("serial")].toString(), kDoctor);
    }
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(prompts, 1);
}

} // namespace

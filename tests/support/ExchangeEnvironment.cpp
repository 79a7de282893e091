/*
 * Builds one exchange test folder per process, lazily and at most once. Get creates the
 * environment on its first call and runs Start. Start copies the client library, writes settings
 * that point at the simulator's loopback ports, and installs the doctor's certificate pair. Each
 * step stops at the first failure and leaves the message in fError. A database is added only by a
 * later or first call that asks for one, and only if no error is recorded.
 */
#include "ExchangeEnvironment.h"

#include "db/InstallationCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace exchangetest {

int LogEntries(const QString& path)
{
    // Counts the occurrences of the block marker in the file's bytes.
    return int(testsupport::ReadFileBytes(path).count("* time : "));
}

TExchangeEnvironment& TExchangeEnvironment::Get(bool withDatabase)
{
    // A function-local static, created on the first call and alive until the program ends. Every
    // later call answers the same object.
    static std::unique_ptr<TExchangeEnvironment> env;
    if (!env) {
        env.reset(new TExchangeEnvironment());
        env->Start();
    }
    // A Start failure also blocks the database, because fError is no longer empty.
    if (withDatabase && !env->fHasDatabase && env->fError.isEmpty())
        env->CreateDatabase();
    return *env;
}

void TExchangeEnvironment::ClearLogs() const
{
    QFile::remove(ExchangeLog());
    QFile::remove(ERecipeLog());
}

void TExchangeEnvironment::Start()
{
    // When the simulator does not start, none of the files are written.
    if (!fSim.Start()) {
        fError = fSim.Error();
        return;
    }
    const QString system = fApp.File(QStringLiteral("system"));
    QDir().mkpath(system);
    if (!QFile::copy(testsupport::BuildAppDir() + QStringLiteral("/system/libMavu.so"),
                     system + QStringLiteral("/libMavu.so"))) {
        fError = QStringLiteral("cannot copy libMavu.so from ") + testsupport::BuildAppDir();
        return;
    }
    // The production and test keys name the same loopback address, so either choice reaches the
    // simulator.
    const QString auth = QStringLiteral("127.0.0.1:%1").arg(fSim.AuthPort());
    testsupport::WriteFileBytes(system + QStringLiteral("/Settings.ini"),
                                QStringLiteral("[debug]\ntrace=0\n[endpoints]\nauthHost=%1\nauthHostTest=%1\n"
                                               "namespace=%2\n[tls]\ncaFile=%3\n")
                                    .arg(auth, kNamespace, fSim.CaFile())
                                    .toUtf8());
    const QString api = QStringLiteral("127.0.0.1:%1").arg(fSim.Port());
    testsupport::WriteFileBytes(fApp.File(QStringLiteral("pSettings.ini")),
                                QStringLiteral("[debug]\ntrace=0\n[endpoints]\napiHost=%1\napiHostTest=%1\n"
                                               "fundApiHost=%1\nfundApiHostTest=%1\nnamespace=%2\nfundNamespace=%2\n")
                                    .arg(api, kNamespace)
                                    .toUtf8());

    // The doctor's PEM pair in the store folder "MY" (a key readable by its owner only needs no password).
    const QString store = fApp.File(QStringLiteral("certstore/MY/"));
    QDir().mkpath(store);
    // Both halves of the pair are copied, and the first failed copy ends the start with an error.
    for (const QString& suffix : {QStringLiteral(".crt"), QStringLiteral(".key")}) {
        if (!QFile::copy(fSim.Pki(QStringLiteral("doctor"), suffix), store + QStringLiteral("doctor") + suffix)) {
            fError = QStringLiteral("cannot copy the doctor identity");
            return;
        }
    }
    // Restricts the key to its owner, the case in which the store needs no password.
    QFile::setPermissions(store + QStringLiteral("doctor.key"), QFile::ReadOwner | QFile::WriteOwner);
    qputenv("ZORVIK_CERTSTORE", fApp.File(QStringLiteral("certstore")).toUtf8());
    SetExchangeTestEnvironment(false);
}

void TExchangeEnvironment::CreateDatabase()
{
    // Made once: a failed attempt stays in Error() rather than being repeated by every later test.
    fHasDatabase = true;
    qputenv("XDG_CONFIG_DIRS", fApp.File(QStringLiteral("config/machine")).toUtf8());
    qputenv("XDG_CONFIG_HOME", fApp.File(QStringLiteral("config/user")).toUtf8());
    // Overwrites fError with the result of the tool installation, and an empty result lets the
    // installation check run.
    fError = testsupport::InstallSchemaTools(fApp.Path());
    if (!fError.isEmpty())
        return;
    try {
        CheckForSetupInstallation();
    } catch (const std::exception& e) {
        fError = QString::fromUtf8(e.what());
    }
    // Even without an exception, a missing database file counts as a failure.
    if (fError.isEmpty() && !QFileInfo::exists(fApp.File(QStringLiteral("data/ZORVIK_P.FDB"))))
        fError = QStringLiteral("the database was not created");
}

} // namespace exchangetest

#pragma once

// One application folder per test program for the exchange tests: its own copy of system/libMavu.so (the client
// binds it once per process, and the library reads its Settings.ini once), the simulator's doctor identity in a
// certificate store folder, pSettings.ini pointing the endpoints at a running simulator, and, on request, a
// database made by the schema tool.

#include "Simulator.h"
#include "TestSupport.h"
#include "common/AppServices.h"
#include "db/FBConnection.h"
#include "db/InstallationCheck.h"
#include "messages/ExchangeState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <memory>

namespace exchangetest {

// The doctor's certificate number (its serial, tests/sim/pki.py).
inline const QString kDoctor = QStringLiteral("5A1001A1B2C3D4E5");
inline const QString kNamespace = QStringLiteral("https://nhis.sim.invalid");

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Blocks of a log in the "* time : " block format.
inline int LogEntries(const QString& path)
{
    return int(ReadAll(path).count("* time : "));
}

// Finds descriptions of error and warning codes in fixed tables (what the code-list registry answers).
class TTableLookup : public ICodeListLookup
{
public:
    QString LookupValue(const QString& listName, const QString& key) override
    {
        return fValues.value(listName + u'/' + key);
    }
    QMap<QString, QString> fValues;
};

class TExchangeEnvironment
{
public:
    // Starts everything once; a failure is reported in Error() and every test asserts on it.
    static TExchangeEnvironment& Get(bool withDatabase)
    {
        static std::unique_ptr<TExchangeEnvironment> env;
        if (!env) {
            env.reset(new TExchangeEnvironment());
            env->Start(withDatabase);
        }
        return *env;
    }

    const QString& Error() const { return fError; }
    testsupport::TSimulator& Sim() { return fSim; }
    QString File(const QString& relative) const { return fApp.File(relative); }
    QString ExchangeLog() const { return fApp.File(QStringLiteral("logs/I0xx.log")); }
    QString ERecipeLog() const { return fApp.File(QStringLiteral("logs/eRecepies.log")); }
    void ClearLogs() const
    {
        QFile::remove(ExchangeLog());
        QFile::remove(ERecipeLog());
    }

private:
    TExchangeEnvironment() = default;

    void Start(bool withDatabase)
    {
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
        const QString auth = QStringLiteral("127.0.0.1:%1").arg(fSim.AuthPort());
        WriteAll(system + QStringLiteral("/Settings.ini"),
                 QStringLiteral("[debug]\ntrace=0\n[endpoints]\nauthHost=%1\nauthHostTest=%1\nnamespace=%2\n"
                                "[tls]\ncaFile=%3\n")
                     .arg(auth, kNamespace, fSim.CaFile())
                     .toUtf8());
        const QString api = QStringLiteral("127.0.0.1:%1").arg(fSim.Port());
        WriteAll(fApp.File(QStringLiteral("pSettings.ini")),
                 QStringLiteral("[debug]\ntrace=0\n[endpoints]\napiHost=%1\napiHostTest=%1\nfundApiHost=%1\n"
                                "fundApiHostTest=%1\nnamespace=%2\nfundNamespace=%2\n")
                     .arg(api, kNamespace)
                     .toUtf8());

        // The doctor's PEM pair in the store folder "MY" (a key readable by its owner only needs no password).
        const QString store = fApp.File(QStringLiteral("certstore/MY/"));
        QDir().mkpath(store);
        for (const QString& suffix : {QStringLiteral(".crt"), QStringLiteral(".key")}) {
            if (!QFile::copy(fSim.Pki(QStringLiteral("doctor"), suffix), store + QStringLiteral("doctor") + suffix)) {
                fError = QStringLiteral("cannot copy the doctor identity");
                return;
            }
        }
        QFile::setPermissions(store + QStringLiteral("doctor.key"), QFile::ReadOwner | QFile::WriteOwner);
        qputenv("ZORVIK_CERTSTORE", fApp.File(QStringLiteral("certstore")).toUtf8());
        SetExchangeTestEnvironment(false);

        if (withDatabase) {
            const QString build = testsupport::BuildAppDir();
            QDir().mkpath(fApp.File(QStringLiteral("data")));
            qputenv("XDG_CONFIG_DIRS", fApp.File(QStringLiteral("config/machine")).toUtf8());
            qputenv("XDG_CONFIG_HOME", fApp.File(QStringLiteral("config/user")).toUtf8());
            QFile::link(build + QStringLiteral("/Schemora"), fApp.File(QStringLiteral("Schemora")));
            QFile::copy(build + QStringLiteral("/data/CreateNewDatabase.sql"),
                        fApp.File(QStringLiteral("data/CreateNewDatabase.sql")));
            try {
                CheckForSetupInstallation();
            } catch (const std::exception& e) {
                fError = QString::fromUtf8(e.what());
            }
            if (!QFileInfo::exists(fApp.File(QStringLiteral("data/ZORVIK_P.FDB"))))
                fError = QStringLiteral("the database was not created");
        }
    }

    testsupport::ScopedAppDir fApp;
    testsupport::TSimulator fSim;
    QString fError;
};

} // namespace exchangetest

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

#include <QMap>
#include <QString>

namespace exchangetest {

// The doctor's certificate number (its serial, tests/sim/pki.py).
inline const QString kDoctor = QStringLiteral("5A1001A1B2C3D4E5");
inline const QString kNamespace = QStringLiteral("https://nhis.sim.invalid");

// Blocks of a log in the "* time : " block format.
int LogEntries(const QString& path);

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
    // Starts everything once per program; a failure is reported in Error() and every test asserts on it. The
    // database is made by the first call that asks for one, whichever call came first.
    static TExchangeEnvironment& Get(bool withDatabase);

    const QString& Error() const { return fError; }
    bool HasDatabase() const { return fHasDatabase; }
    testsupport::TSimulator& Sim() { return fSim; }
    QString File(const QString& relative) const { return fApp.File(relative); }
    QString ExchangeLog() const { return fApp.File(QStringLiteral("logs/I0xx.log")); }
    QString ERecipeLog() const { return fApp.File(QStringLiteral("logs/eRecepies.log")); }
    void ClearLogs() const;

private:
    TExchangeEnvironment() = default;
    void Start();
    void CreateDatabase();

    testsupport::ScopedAppDir fApp;
    testsupport::TSimulator fSim;
    QString fError;
    bool fHasDatabase = false;
};

} // namespace exchangetest

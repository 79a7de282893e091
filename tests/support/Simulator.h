#pragma once

// Starts the national-system simulator (tests/sim/simulator.py) as a child process for one test program and
// talks to its control endpoints. The simulator stops when this object goes (its standard input closes).
//
//     testsupport::TSimulator sim;                 // or TSimulator sim({"--tls-max", "1.2"});
//     ASSERT_TRUE(sim.Start()) << sim.Error();
//     sim.Base();       // "https://127.0.0.1:<port>"      (client certificate asked for, not required)
//     sim.AuthBase();   // "https://127.0.0.1:<authPort>"  (client certificate required in the handshake)
//     sim.CaFile();     // the test CA that signed the server certificate
//     sim.Pki("doctor", ".crt");                  // files of the test identities
//     sim.Control(R"({"faults": {"issue": {"status": 404, "reason": "gone"}}})");
//     sim.Journal();    // the requests it received, oldest first

#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <vector>

namespace testsupport {

class TSimulator
{
public:
    explicit TSimulator(QStringList extraArgs = {}) : fExtraArgs(std::move(extraArgs)) {}
    ~TSimulator() { Stop(); }
    TSimulator(const TSimulator&) = delete;
    TSimulator& operator=(const TSimulator&) = delete;

    // Starts the simulator and waits for its ready line (the test PKI is made on the first start and reused
    // from TestTempRoot()/sim-pki afterwards). False with Error() when it did not come up.
    bool Start(int timeoutMs = 120000);
    void Stop();

    const QString& Error() const { return fError; }
    const QJsonObject& Ready() const { return fReady; }
    QString Base() const { return fReady.value(QStringLiteral("base")).toString(); }
    QString AuthBase() const { return fReady.value(QStringLiteral("authBase")).toString(); }
    QString HttpBase() const { return fReady.value(QStringLiteral("httpBase")).toString(); }
    int Port() const { return fReady.value(QStringLiteral("port")).toInt(); }
    int AuthPort() const { return fReady.value(QStringLiteral("authPort")).toInt(); }
    int HttpPort() const { return fReady.value(QStringLiteral("httpPort")).toInt(); }
    QString CaFile() const { return fReady.value(QStringLiteral("ca")).toString(); }
    QString PkiDir() const { return QFileInfo(CaFile()).absolutePath(); }
    // A file of a test identity: Pki("doctor", ".p12").
    QString Pki(const QString& name, const QString& suffix) const { return PkiDir() + u'/' + name + suffix; }
    // pki.json: serials, subjects, passwords of the test identities.
    QJsonObject PkiInfo() const;

    // POST /__control with a JSON object (merge into the configuration, {"reset": true}, ...); answers the reply.
    QJsonObject Control(const QByteArray& json) const;
    void Reset() const { Control(R"({"reset": true})"); }

    // The journal entries, oldest first.
    std::vector<QJsonObject> Journal() const;
    // The journal once `complete` accepts it, or as it is after timeoutMs: what the server records after the client
    // has gone (a refused handshake, a connection left without a request) can come a moment after the call returns.
    std::vector<QJsonObject> JournalWhen(const std::function<bool(const std::vector<QJsonObject>&)>& complete,
                                         int timeoutMs = 10000) const;
    void ClearJournal() const { Control(R"({"clearJournal": true})"); }

    // A plain HTTP request to the simulator's HTTP listener; the body of the reply (empty on failure).
    QByteArray Http(const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) const;

private:
    QStringList fExtraArgs;
    QProcess fProcess;
    QJsonObject fReady;
    QString fJournal;
    QString fError;
};

} // namespace testsupport

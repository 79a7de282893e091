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
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>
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
    bool Start(int timeoutMs = 120000)
    {
        const QString script = SourceDir() + QStringLiteral("/tests/sim/simulator.py");
        if (!QFileInfo::exists(script)) {
            fError = QStringLiteral("simulator not found: ") + script;
            return false;
        }
        // The system interpreter: a version-manager shim in PATH can cost a second per start.
        QString python = QStringLiteral("/usr/bin/python3");
        if (!QFileInfo::exists(python))
            python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        fJournal = TestTempRoot() + QStringLiteral("/sim-journal-") +
                   QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".jsonl");
        QStringList args{script,
                         QStringLiteral("--exit-on-stdin-eof"),
                         QStringLiteral("--pki"),
                         TestTempRoot() + QStringLiteral("/sim-pki"),
                         QStringLiteral("--journal"),
                         fJournal};
        args += fExtraArgs;
        fProcess.setProcessChannelMode(QProcess::SeparateChannels);
        fProcess.setReadChannel(QProcess::StandardOutput);
        fProcess.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        fProcess.start(python, args);
        if (!fProcess.waitForStarted(10000)) {
            fError = QStringLiteral("cannot start ") + python + QStringLiteral(": ") + fProcess.errorString();
            return false;
        }
        QByteArray line;
        QElapsedTimer timer;
        timer.start();
        while (!fProcess.canReadLine()) {
            if (fProcess.state() != QProcess::Running || timer.elapsed() > timeoutMs) {
                fError = QStringLiteral("the simulator did not get ready: ") +
                         QString::fromUtf8(fProcess.readAllStandardError());
                return false;
            }
            fProcess.waitForReadyRead(200);
        }
        line = fProcess.readLine();
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject()) {
            fError = QStringLiteral("unexpected ready line: ") + QString::fromUtf8(line);
            return false;
        }
        fReady = doc.object();
        return true;
    }

    void Stop()
    {
        if (fProcess.state() == QProcess::NotRunning)
            return;
        fProcess.closeWriteChannel();
        if (!fProcess.waitForFinished(10000)) {
            fProcess.kill();
            fProcess.waitForFinished(5000);
        }
    }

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
    QJsonObject PkiInfo() const
    {
        QFile f(fReady.value(QStringLiteral("pki")).toString());
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    // POST /__control with a JSON object (merge into the configuration, {"reset": true}, ...); answers the reply.
    QJsonObject Control(const QByteArray& json) const
    {
        const QByteArray reply = Http("POST", "/__control", json);
        return QJsonDocument::fromJson(reply).object();
    }
    void Reset() const { Control(R"({"reset": true})"); }

    // The journal entries, oldest first.
    std::vector<QJsonObject> Journal() const
    {
        std::vector<QJsonObject> entries;
        QFile f(fJournal);
        if (!f.open(QIODevice::ReadOnly))
            return entries;
        while (!f.atEnd()) {
            const QByteArray line = f.readLine().trimmed();
            if (!line.isEmpty())
                entries.push_back(QJsonDocument::fromJson(line).object());
        }
        return entries;
    }
    void ClearJournal() const { Control(R"({"clearJournal": true})"); }

    // A plain HTTP request to the simulator's HTTP listener; the body of the reply (empty on failure).
    QByteArray Http(const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) const
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(HttpPort()));
        if (!socket.waitForConnected(5000))
            return {};
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!body.isEmpty() || method == "POST")
            request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        request += "\r\n" + body;
        socket.write(request);
        socket.waitForBytesWritten(5000);
        QByteArray reply;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            reply += socket.readAll();
        reply += socket.readAll();
        const qsizetype split = reply.indexOf("\r\n\r\n");
        return split < 0 ? QByteArray() : reply.mid(split + 4);
    }

private:
    QStringList fExtraArgs;
    QProcess fProcess;
    QJsonObject fReady;
    QString fJournal;
    QString fError;
};

} // namespace testsupport

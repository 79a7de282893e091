/*
 * Runs the simulator script as a child process with the system Python, passing the shared PKI
 * folder and a journal file of its own. It waits for one JSON line on stdout and keeps it as
 * fReady. The port, base and CA accessors and Http all read fReady, so they are meaningful only
 * after Start answered true. Control and the reset helpers travel through Http to the plain
 * listener. Journal reads the JSON-lines file the simulator appends to. Stop closes the child's
 * stdin, which the script is told to treat as the signal to exit.
 */
#include "Simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

namespace testsupport {

bool TSimulator::Start(int timeoutMs)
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
    // A random name per instance keeps the journals of several simulators in one run apart.
    fJournal = TestTempRoot() + QStringLiteral("/sim-journal-") + QUuid::createUuid().toString(QUuid::Id128).left(12) +
               QStringLiteral(".jsonl");
    // --exit-on-stdin-eof ties the simulator's life to this object: closing stdin in Stop ends it.
    QStringList args{script,
                     QStringLiteral("--exit-on-stdin-eof"),
                     QStringLiteral("--pki"),
                     TestTempRoot() + QStringLiteral("/sim-pki"),
                     QStringLiteral("--journal"),
                     fJournal};
    // Extra arguments follow the fixed ones.
    args += fExtraArgs;
    // Separate channels keep stderr out of the ready line while leaving it available for the error
    // text.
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
    // Polls in 200 ms steps. It gives up once the process has left the running state or timeoutMs
    // has passed, and reports whatever stderr holds.
    while (!fProcess.canReadLine()) {
        if (fProcess.state() != QProcess::Running || timer.elapsed() > timeoutMs) {
            fError = QStringLiteral("the simulator did not get ready: ") +
                     QString::fromUtf8(fProcess.readAllStandardError());
            return false;
        }
        fProcess.waitForReadyRead(200);
    }
    line = fProcess.readLine();
    // Only the first line counts, and it must parse as a JSON object.
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject()) {
        fError = QStringLiteral("unexpected ready line: ") + QString::fromUtf8(line);
        return false;
    }
    fReady = doc.object();
    return true;
}

void TSimulator::Stop()
{
    if (fProcess.state() == QProcess::NotRunning)
        return;
    // Closing stdin asks the script to exit. kill follows only after 10 s without an exit.
    fProcess.closeWriteChannel();
    if (!fProcess.waitForFinished(10000)) {
        fProcess.kill();
        fProcess.waitForFinished(5000);
    }
}

QJsonObject TSimulator::PkiInfo() const
{
    QFile f(fReady.value(QStringLiteral("pki")).toString());
    // An empty object if the ready line had no "pki" entry or the file cannot be read.
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

QJsonObject TSimulator::Control(const QByteArray& json) const
{
    const QByteArray reply = Http("POST", "/__control", json);
    // An empty or non-JSON reply gives an empty object.
    return QJsonDocument::fromJson(reply).object();
}

std::vector<QJsonObject> TSimulator::Journal() const
{
    std::vector<QJsonObject> entries;
    QFile f(fJournal);
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    while (!f.atEnd()) {
        // Blank lines are skipped. A line that is not a JSON object still adds an empty object,
        // keeping its position.
        const QByteArray line = f.readLine().trimmed();
        if (!line.isEmpty())
            entries.push_back(QJsonDocument::fromJson(line).object());
    }
    return entries;
}

std::vector<QJsonObject> TSimulator::JournalWhen(const std::function<bool(const std::vector<QJsonObject>&)>& complete,
                                                 int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        std::vector<QJsonObject> entries = Journal();
        // The whole file is re-read every 20 ms. The last reading is answered when `complete`
        // accepts it or once the timeout has passed.
        if (complete(entries) || timer.elapsed() > timeoutMs)
            return entries;
        QThread::msleep(20);
    }
}

QByteArray TSimulator::Http(const QByteArray& method, const QByteArray& path, const QByteArray& body) const
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(HttpPort()));
    if (!socket.waitForConnected(5000))
        return {};
    // Connection: close makes the server end the reply by closing, which is what the read loop
    // below waits for.
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // A POST always carries Content-Length, even 0 for an empty body.
    if (!body.isEmpty() || method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        reply += socket.readAll();
    // Picks up any bytes still buffered when the connection closed.
    reply += socket.readAll();
    const qsizetype split = reply.indexOf("\r\n\r\n");
    // Headers are dropped and the status is not checked. A reply with no blank line gives an empty
    // body.
    return split < 0 ? QByteArray() : reply.mid(split + 4);
}

} // namespace testsupport

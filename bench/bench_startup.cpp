// Time from the process start to the first window of pZorvik ("[dialog] ..." of an unattended start), against a
// bare Qt Widgets program that shows one dialog, measured in the same run. Two starts of ours: a fresh
// application folder off-line (the database is created first), and an existing folder on-line without any
// national host configured (the start-up download is skipped). Medians of interleaved runs.
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QString FreshFolder(const QString& root)
{
    const QString dir = root + QStringLiteral("/app-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(dir + QStringLiteral("/run"));
    QFile::setPermissions(dir + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    testsupport::InstallSchemaTools(dir);
    return dir;
}

// Milliseconds until the program wrote "[dialog] " on stderr (-1: never); the program is then ended.
double TimeToFirstDialog(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    p.write("doctor\nsecret\n");
    p.closeWriteChannel();
    QByteArray err;
    double ms = -1;
    while (t.elapsed() < 120000) {
        p.waitForReadyRead(5);
        err += p.readAllStandardError();
        if (err.contains("[dialog] ")) {
            ms = double(t.nsecsElapsed()) / 1e6;
            break;
        }
        if (p.state() != QProcess::Running)
            break;
    }
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return ms;
}

QProcessEnvironment Environment(const QString& dir, const QString& fbLock)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVIK_APP_DIR"), dir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("FIREBIRD_LOCK"), fbLock);
    return env;
}

} // namespace

int main()
{
    const QString root =
        QDir::tempPath() + QStringLiteral("/bench-startup-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString fbLock = root + QStringLiteral("/fblock");
    QDir().mkpath(fbLock);
    const QString ours = testsupport::BuildAppDir() + QStringLiteral("/pZorvik");
    const QString bare = QStringLiteral(ZORVIK_BENCH_DIR) + QStringLiteral("/startup_baseline");
    const QStringList args{QStringLiteral("--unattended"), QStringLiteral("--quit-after-start"),
                           QStringLiteral("--assume-offline")};
    const QStringList onlineArgs{QStringLiteral("--unattended"), QStringLiteral("--quit-after-start"),
                                 QStringLiteral("--assume-online")};

    // The on-line folder gets its database and user once, before the runs.
    const QString existing = FreshFolder(root);
    TimeToFirstDialog(ours, args, Environment(existing, fbLock));

    const int runs = 5;
    std::vector<double> fresh, online, baseline;
    for (int i = 0; i < runs; ++i) {
        baseline.push_back(TimeToFirstDialog(bare, {}, Environment(root, fbLock)));
        fresh.push_back(TimeToFirstDialog(ours, args, Environment(FreshFolder(root), fbLock)));
        online.push_back(TimeToFirstDialog(ours, onlineArgs, Environment(existing, fbLock)));
    }
    const double b = Median(baseline);
    std::printf("startup fresh folder off-line (ms): ours=%.1f baseline=%.1f ratio=%.2f\n", Median(fresh), b,
                Median(fresh) / b);
    std::printf("startup on-line without hosts (ms): ours=%.1f baseline=%.1f ratio=%.2f\n", Median(online), b,
                Median(online) / b);
    QDir(root).removeRecursively();
    return 0;
}

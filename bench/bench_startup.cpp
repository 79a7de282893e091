// Time from the process start to the first window of pZorvik ("[dialog] ..." of an unattended start), against a
// bare Qt Widgets program that shows one dialog, measured in the same run. Two starts of ours: a fresh
// application folder off-line (the database is created first), and an existing folder on-line without any
// national host configured (the start-up download is skipped). Medians of interleaved runs.
//
// The last line compares the two installation modes with each other: the program of the extracted Debian package
// (read-only, fresh per-user XDG folders) against a portable copy of the same folder, both fresh and off-line.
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

// A fresh home with its XDG folders for a start of the packaged program (no ZORVIK_APP_DIR).
QProcessEnvironment PackagedEnvironment(const QString& root, const QString& fbLock)
{
    const QString home = root + QStringLiteral("/home-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(home + QStringLiteral("/run"));
    QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZORVIK_APP_DIR"));
    env.insert(QStringLiteral("HOME"), home);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(name), home + u'/' + QString::fromLatin1(name).toLower());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("FIREBIRD_LOCK"), fbLock);
    return env;
}

// Builds the package from this build and extracts it below `root`; the extracted application folder, empty on failure.
QString ExtractedPackage(const QString& root)
{
    QProcess build;
    build.start(QStringLiteral(ZORVIK_PACKAGE_SCRIPT),
                {QStringLiteral(ZORVIK_BUILD_DIR), QStringLiteral(ZORVIK_PACKAGE_VERSION), root});
    if (!build.waitForFinished(600000) || build.exitCode() != 0)
        return {};
    const QString deb = QString::fromLocal8Bit(build.readAllStandardOutput()).trimmed();
    if (QProcess::execute(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root + QStringLiteral("/pkg")}) != 0)
        return {};
    return root + QStringLiteral("/pkg/opt/zorvik-p");
}

// A portable copy of the extracted folder (without the package's marker).
QString PortableCopy(const QString& packaged, const QString& root)
{
    const QString dir = root + QStringLiteral("/portable-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), packaged, dir});
    QFile::remove(dir + QStringLiteral("/packaged-installation"));
    QDir().mkpath(dir + QStringLiteral("/run"));
    QFile::setPermissions(dir + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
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
    // The two installation modes, each fresh and off-line, interleaved.
    const QString packaged = ExtractedPackage(root);
    std::vector<double> packagedRuns, portableRuns;
    if (!packaged.isEmpty()) {
        // Two starts of the same program a few per cent apart: more runs than above for a steady median.
        for (int i = 0; i < 3 * runs; ++i) {
            const QString portable = PortableCopy(packaged, root);
            portableRuns.push_back(
                TimeToFirstDialog(portable + QStringLiteral("/pZorvik"), args, Environment(portable, fbLock)));
            packagedRuns.push_back(
                TimeToFirstDialog(packaged + QStringLiteral("/pZorvik"), args, PackagedEnvironment(root, fbLock)));
        }
    }

    const double b = Median(baseline);
    std::printf("startup fresh folder off-line (ms): ours=%.1f baseline=%.1f ratio=%.2f\n", Median(fresh), b,
                Median(fresh) / b);
    std::printf("startup on-line without hosts (ms): ours=%.1f baseline=%.1f ratio=%.2f\n", Median(online), b,
                Median(online) / b);
    if (packaged.isEmpty())
        std::printf("startup packaged vs portable: the package could not be built and extracted\n");
    else
        std::printf("startup packaged vs portable, fresh off-line (ms): ours=%.1f baseline=%.1f ratio=%.2f\n",
                    Median(packagedRuns), Median(portableRuns), Median(packagedRuns) / Median(portableRuns));
    QDir(root).removeRecursively();
    return 0;
}

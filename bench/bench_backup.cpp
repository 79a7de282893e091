// A full backup of a ~200 MB database through the backup library of the build (its MakeBackup entry: the
// engine's backup service, SHA-256 of the backup, zstd-compressed tar with the manifest) against the Debian
// tools doing the same work: gbak -b into a file, then the zstd command-line tool at the same level (3).
// The database is filled before any timing, in one transaction with a prepared statement. The machines are shared:
// besides the wall time (the main line, last) the CPU time of each side is printed, which other load disturbs less.
//
// Usage: bench_backup [megabytes]   (default 200)
#include "TestSupport.h"
#include "db/FBDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr int kRowChars = 4000;

// Text that compresses like real records: words of a small vocabulary in a random order, numbers among them.
QString RowText(QRandomGenerator& random)
{
    static const QStringList words =
        QStringLiteral(
            "таблетка капсула сироп ампула мг мл дневно сутрин вечер след храна преди лечение пациент рецепта "
            "доза приемане курс дни седмици лекар аптека отпускане tablet mg daily dose oral solution")
            .split(u' ');
    QString text;
    text.reserve(kRowChars + 32);
    while (text.size() < kRowChars) {
        text += words.at(int(random.bounded(words.size())));
        text += u' ';
        if (random.bounded(6) == 0)
            text += QString::number(random.bounded(100000)) + u' ';
    }
    text.truncate(kRowChars);
    return text;
}

QString Fill(const TFBConnectParams& params, qint64 targetBytes)
{
    TFBDatabase::Create(params);
    auto db = TFBDatabase::Attach(params);
    db->ExecuteImmediate(QStringLiteral("CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, BODY VARCHAR(4000))"));
    db->CommitRetaining();
    auto insert = db->Prepare(QStringLiteral("INSERT INTO DOCS (ID, BODY) VALUES (?, ?)"));
    QRandomGenerator random(20261213);
    int id = 0;
    while (QFileInfo(params.Database).size() < targetBytes) {
        for (int i = 0; i < 2000; ++i) {
            insert->SetParam(0, ++id);
            insert->SetParam(1, RowText(random));
            insert->Execute();
        }
        db->CommitRetaining();
    }
    db->Commit();
    db->Detach();
    return QStringLiteral("%1 rows").arg(id);
}

// CPU seconds (user + system) of this process or of its waited-for children.
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct TTimes
{
    double Wall = 0;
    double Cpu = 0;
};

// Wall time, and CPU time where `who` says the work runs (this process, or the tools it starts).
TTimes Measure(const std::function<bool()>& body, int who, bool& ok)
{
    const double cpu = CpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    ok = body() && ok;
    TTimes t;
    t.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.Cpu = CpuSeconds(who) - cpu;
    return t;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const qint64 megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    QTemporaryDir folder(testsupport::TestTempRoot() + QStringLiteral("/bench-backup-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    qputenv("ZORVIK_APP_DIR", folder.path().toUtf8());
    PrepareFirebirdEnvironment(); // gbak below inherits the same lock folder
    QDir().mkpath(folder.filePath(QStringLiteral("data")));

    TFBConnectParams params = DefaultConnectParams();
    params.Database = folder.filePath(QStringLiteral("data/ZORVIK_P.FDB"));
    const QString rows = Fill(params, megabytes * 1024 * 1024);
    std::printf("database: %.1f MB, %s\n", QFileInfo(params.Database).size() / 1048576.0, qPrintable(rows));

    QLibrary library(testsupport::BuildAppDir() + QStringLiteral("/system/libpArkivo.so"));
    using TMakeBackup = unsigned char (*)(const char*, const char*, const char*);
    auto makeBackup = reinterpret_cast<TMakeBackup>(library.resolve("MakeBackup"));
    if (!makeBackup) {
        std::fprintf(stderr, "libpArkivo.so not loaded: %s\n", qPrintable(library.errorString()));
        return 1;
    }

    const QString backups = folder.filePath(QStringLiteral("data/backups"));
    const QString fbk = folder.filePath(QStringLiteral("baseline.fbk"));
    const QString zst = fbk + QStringLiteral(".zst");
    const QByteArray path = params.Database.toUtf8();
    const QByteArray user = params.UserName.toUtf8();
    const QByteArray password = params.Password.toUtf8();
    std::vector<double> ours;
    std::vector<double> baseline;
    std::vector<double> oursCpu;
    std::vector<double> baselineCpu;
    qint64 oursSize = 0;
    qint64 baselineSize = 0;
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
        QDir(backups).removeRecursively();
        const TTimes o = Measure(
            [&] { return makeBackup(path.constData(), user.constData(), password.constData()) != 0; }, RUSAGE_SELF, ok);
        ours.push_back(o.Wall);
        oursCpu.push_back(o.Cpu);
        for (const QFileInfo& f : QDir(backups).entryInfoList({QStringLiteral("*.tar.zst")}, QDir::Files))
            oursSize = f.size();

        QFile::remove(fbk);
        QFile::remove(zst);
        const TTimes b = Measure(
            [&] {
                return Run(QStringLiteral("gbak"), {QStringLiteral("-b"), QStringLiteral("-user"),
                                                    QStringLiteral("SYSDBA"), params.Database, fbk}) &&
                       Run(QStringLiteral("zstd"), {QStringLiteral("-q"), QStringLiteral("-3"), QStringLiteral("-f"),
                                                    fbk, QStringLiteral("-o"), zst});
            },
            RUSAGE_CHILDREN, ok);
        baseline.push_back(b.Wall);
        baselineCpu.push_back(b.Cpu);
        baselineSize = QFileInfo(zst).size();
    }
    if (!ok) {
        std::fprintf(stderr, "a backup failed\n");
        return 1;
    }
    std::printf("archive size: ours=%lld baseline=%lld ratio=%.3f\n", static_cast<long long>(oursSize),
                static_cast<long long>(baselineSize), double(oursSize) / double(baselineSize));
    std::printf("backup cpu: ours=%.3fs baseline=%.3fs ratio=%.3f\n", Median(oursCpu), Median(baselineCpu),
                Median(oursCpu) / Median(baselineCpu));
    const double o = Median(ours);
    const double b = Median(baseline);
    std::printf("backup: ours=%.3fs baseline=%.3fs ratio=%.3f\n", o, b, o / b);
    return 0;
}

// Fetching and verifying one 100 MB update file from the simulator's update host over loopback HTTPS: the update
// engine (a control file signed with an Ed25519 key and listing the file with its SHA-256, the signature fetched
// and verified, the download to the scratch folder with the digest taken on the way, the moves through the run's
// stage into the download folder) against the curl program writing the same file followed by sha256sum reading it
// back, in the same run. Medians of interleaved runs.

#include "Simulator.h"
#include "WebUpdate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sorts a copy and takes the element at size/2: the third of five runs, the upper of the two
// middle values for an even count, and 0 when there are none.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Seconds from `from` until the moment of the call, as a double.
double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-update-XXXXXX"));
    const QString served = dir.path() + QStringLiteral("/served/novaup");
    QDir().mkpath(served);
    // The 104857600-byte buffer is filled from each index so the served file is not all zeros; its
    // SHA-256 is taken before it is written.
    QByteArray data(100 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 2654435761u) >> 24);
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    {
        QFile file(served + QStringLiteral("/big.bin"));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return std::fprintf(stderr, "cannot write the served file\n"), 1;
    }
    // Frees the 100 MiB buffer before the runs, since only its digest is needed from here on.
    data.clear();

    // The simulator serves the "served" folder, so big.bin is reachable under /novaup/ of its base
    // URL.
    testsupport::TSimulator sim({QStringLiteral("--update-dir"), dir.path() + QStringLiteral("/served")});
    if (!sim.Start())
        return std::fprintf(stderr, "simulator: %s\n", qUtf8Printable(sim.Error())), 1;
    const QString fileUrl = sim.Base() + QStringLiteral("/novaup/big.bin");
    const QString controlPath = served + QStringLiteral("/Zorvik.inf");
    {
        QFile control(controlPath);
        control.open(QIODevice::WriteOnly);
        // One file entry whose url and checksum the engine checks against the digest it takes
        // while downloading; downloaddir points into this run's app tree, where `target` is looked
        // for.
        control.write("[update]\r\nunconditional=1\r\ndownloaddir=" +
                      (dir.path() + QStringLiteral("/app/tools/Novaup/download")).toUtf8() +
                      "\r\n[files]\r\ncount=1\r\n[file1]\r\nurl=" + fileUrl.toUtf8() +
                      "\r\nchecksum=" + sha256.toLatin1() + "\r\n");
    }
    // The maker's signature, made with a key of this run.
    const QString key = dir.path() + QStringLiteral("/key.pem"), pub = dir.path() + QStringLiteral("/pub.pem");
    // The key pair is fresh each run and -rawin signs the control file's bytes as they stand, so
    // the file must be complete before this step; the signature lands beside it as Zorvik.inf.sig.
    if (QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                                      QStringLiteral("ed25519"), QStringLiteral("-out"), key}) != 0 ||
        QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), key,
                                                      QStringLiteral("-pubout"), QStringLiteral("-out"), pub}) != 0 ||
        QProcess::execute(QStringLiteral("openssl"),
                          {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                           QStringLiteral("-inkey"), key, QStringLiteral("-in"), controlPath, QStringLiteral("-out"),
                           controlPath + QStringLiteral(".sig")}) != 0)
        return std::fprintf(stderr, "cannot sign the control file\n"), 1;
    QFile pubFile(pub);
    pubFile.open(QIODevice::ReadOnly);
    // The PEM text of the public key is what the engine verifies the signature with.
    const QByteArray publicKey = pubFile.readAll();
    const QString target = dir.path() + QStringLiteral("/app/tools/Novaup/download/big.bin");
    const QString curlTarget = dir.path() + QStringLiteral("/curl.bin");

    auto ours = [&] {
        // Removing the previous copy first makes the size check below reflect this run only.
        QFile::remove(target);
        TWebUpdate engine;
        engine.Settings.UpdateType = TUpdateType::utWeb;
        engine.Settings.URL = sim.Base() + QStringLiteral("/novaup/Zorvik.inf");
        engine.Settings.CaFile = sim.CaFile();
        engine.Settings.UpdaterFolder = dir.path() + QStringLiteral("/app/tools/Novaup");
        engine.Settings.RootFolder = dir.path() + QStringLiteral("/app");
        engine.Settings.PublicKey = publicKey;
        bool failed = false;
        // Failure is known only from the prefixes of status texts; once one matches, `failed`
        // stays true for the run.
        engine.OnStatus = [&](const QString& text, int, int) {
            failed = failed || text.startsWith(QStringLiteral("Checksum mismatch for")) ||
                     text.startsWith(QStringLiteral("Invalid signature")) ||
                     text.startsWith(QStringLiteral("Refused")) || text.startsWith(QStringLiteral("Http status")) ||
                     text.startsWith(QStringLiteral("Cannot download"));
        };
        // Only Run is timed, not building and configuring the engine.
        const auto start = Clock::now();
        engine.Run();
        const double s = Seconds(start);
        // A failed fetch is reported, but its time is still returned and counted in the median.
        if (failed || QFileInfo(target).size() != 100 * 1024 * 1024)
            std::fprintf(stderr, "the engine did not fetch the file\n");
        return s;
    };
    auto baseline = [&] {
        // The clock covers both child processes, since each is awaited without a time limit; -f
        // makes curl fail on an HTTP error status.
        QFile::remove(curlTarget);
        const auto start = Clock::now();
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("--cacert"), sim.CaFile(),
                                            QStringLiteral("-o"), curlTarget, fileUrl});
        curl.waitForFinished(-1);
        QProcess sha256sum;
        sha256sum.start(QStringLiteral("sha256sum"), {curlTarget});
        sha256sum.waitForFinished(-1);
        const double s = Seconds(start);
        // sha256sum prints the lowercase hex digest first, the same form as QCryptographicHash's
        // toHex.
        if (!sha256sum.readAllStandardOutput().startsWith(sha256.toLatin1()))
            std::fprintf(stderr, "curl + sha256sum did not give the file\n");
        return s;
    };

    std::vector<double> oursTimes, baseTimes;
    // These two results are discarded.
    ours(); // warm both paths (page cache, the simulator's first answer)
    baseline();
    // Interleaving lets any drift during the run touch both sides alike.
    for (int i = 0; i < 5; ++i) {
        oursTimes.push_back(ours());
        baseTimes.push_back(baseline());
    }
    const double o = Median(oursTimes), b = Median(baseTimes);
    // Throughput is 100 divided by the median seconds; the ratio equals b/o, e.g. o=2 s and b=1 s
    // give 50 and 100 MB/s and ratio 0.500.
    std::printf("update_download_throughput: ours=%.1fMB/s baseline=%.1fMB/s ratio=%.3f\n", 100 / o, 100 / b,
                (100 / o) / (100 / b));
    std::printf("update_download: ours=%.3fs baseline=%.3fs ratio=%.3f\n", o, b, o / b);
    return 0;
}

// SignXML of a P001 with the key on a SoftHSM token (the PIN given once, as in a working day) against OpenSSL's
// PKCS#11 engine signing the SHA-256 digest of the same document with the same key through the same module, as
// `openssl pkeyutl -engine pkcs11 -sign` does. The engine runs in a child process of this program (`--engine`), so
// that the two never share the module's state; each side logs in before its clock starts and then signs in a loop.
// Rounds alternate between the two; medians of per-signature times.

#include "MavuTestSupport.h"
#include "SoftHsmToken.h"
#include "mavu/src/Communicators.h"
#include "mavu/src/MavuEnvironment.h"
#include "mavu/src/Pkcs11.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Clock = std::chrono::steady_clock;
const QString kPin = QStringLiteral("246810");
const QString kLabel = QStringLiteral("Bench");
constexpr int kRounds = 7;
constexpr int kSignsPerRound = 40;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The child: the engine's key, `count` signatures of the digest; prints the median milliseconds per signature.
int EngineSigns(const QByteArray& digestHex, int count)
{
    ENGINE_load_builtin_engines();
    ENGINE* e = ENGINE_by_id("pkcs11");
    if (!e || !ENGINE_ctrl_cmd_string(e, "MODULE_PATH", testsupport::TSoftHsm::kModule.toUtf8().constData(), 0) ||
        !ENGINE_ctrl_cmd_string(e, "PIN", kPin.toUtf8().constData(), 0) || !ENGINE_init(e)) {
        std::fprintf(stderr, "engine: cannot load pkcs11\n");
        return 1;
    }
    const QByteArray uri = QStringLiteral("pkcs11:token=%1;object=key;type=private").arg(kLabel).toUtf8();
    EVP_PKEY* key = ENGINE_load_private_key(e, uri.constData(), nullptr, nullptr);
    if (!key) {
        std::fprintf(stderr, "engine: no key\n");
        return 1;
    }
    const QByteArray digest = QByteArray::fromHex(digestHex);
    std::vector<unsigned char> sig(size_t(EVP_PKEY_get_size(key)));
    std::vector<double> times;
    for (int i = 0; i <= count; ++i) { // the first one warms up
        const Clock::time_point start = Clock::now();
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, e);
        size_t len = sig.size();
        if (!ctx || EVP_PKEY_sign_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) <= 0 ||
            EVP_PKEY_sign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(digest.constData()),
                          size_t(digest.size())) <= 0) {
            std::fprintf(stderr, "engine: sign failed\n");
            return 1;
        }
        EVP_PKEY_CTX_free(ctx);
        if (i > 0)
            times.push_back(Ms(Clock::now() - start));
    }
    std::printf("%.4f\n", Median(times));
    std::fflush(stdout);
    // The engine is left to the end of the process: finishing it early is where libp11 crashes at exit.
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--engine") == 0)
        return EngineSigns(QByteArray(argv[2]), std::atoi(argv[3]));

    QCoreApplication app(argc, argv);
    const QString root = testsupport::TestTempRoot() + QStringLiteral("/bench-sign-token");
    QDir(root).removeRecursively();
    testsupport::TSoftHsm hsm(root + QStringLiteral("/softhsm"));
    const QString pki = mavutest::EnsurePki();
    const QString error =
        hsm.AddToken(kLabel, kPin, pki + QStringLiteral("/doctor.key"), pki + QStringLiteral("/doctor.crt"));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "token: %s\n", qPrintable(error));
        return 1;
    }
    QDir().mkpath(root + QStringLiteral("/system"));
    QDir().mkpath(root + QStringLiteral("/store/MY"));
    testsupport::WriteFileBytes(
        root + QStringLiteral("/system/Settings.ini"),
        QStringLiteral("[pkcs11]\r\np11kit=0\r\nmodules=%1\r\n").arg(testsupport::TSoftHsm::kModule).toUtf8());
    qputenv("ZORVIK_CERTSTORE", (root + QStringLiteral("/store")).toUtf8());
    mavu::SetLibraryDirForTests(root + QStringLiteral("/system"));
    mavu::ReloadSettingsForTests();
    mavu::SetPinPromptForTests([](const QString&, const QString&) { return std::optional<QString>(kPin); });

    const QByteArray message = mavutest::P001Message(QStringLiteral("LRN-BENCH"), 3);
    const QByteArray digestHex = QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex();
    mavu::TMavuSendComunicator comm;
    comm.SetCertificateNumber(mavutest::kDoctor);
    if (!comm.Certificate() || comm.SignXML(message).isEmpty()) { // logs in; not timed
        std::fprintf(stderr, "no token certificate or no signature\n");
        return 1;
    }

    // The parts: the token key alone (our key object through OpenSSL, as the TLS layer uses it) and the same SignXML
    // with the key in memory (the XML work without the token).
    EVP_PKEY* tokenKey = comm.Certificate()->PrivateKey();
    const QByteArray digest = QByteArray::fromHex(digestHex);
    auto rawSign = [&](EVP_PKEY* key) {
        std::vector<unsigned char> sig(size_t(EVP_PKEY_get_size(key)));
        size_t len = sig.size();
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        const bool ok = ctx && EVP_PKEY_sign_init(ctx) > 0 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) > 0 &&
                        EVP_PKEY_sign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(digest.constData()),
                                      size_t(digest.size())) > 0;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    };
    std::vector<double> keyOnly, loginCheck;
    for (int i = 0; i < kSignsPerRound * 2; ++i) {
        Clock::time_point start = Clock::now();
        comm.Certificate()->PrivateKey();
        loginCheck.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        if (!rawSign(tokenKey)) {
            std::fprintf(stderr, "raw signature failed\n");
            return 1;
        }
        keyOnly.push_back(Ms(Clock::now() - start));
    }

    // The same SignXML with the key in memory (a PEM pair): the XML work without the token.
    mavutest::MakeStore(root + QStringLiteral("/filestore"), pki, {QStringLiteral("doctor")});
    qputenv("ZORVIK_CERTSTORE", (root + QStringLiteral("/filestore")).toUtf8());
    mavu::TCertStore fileStore;
    fileStore.Open();
    mavu::TMavuSendComunicator fileComm;
    fileComm.SetCertificate(fileStore.Certificates().front());
    std::vector<double> fileKey;
    for (int i = 0; i < kSignsPerRound * 2; ++i) {
        const Clock::time_point start = Clock::now();
        fileComm.SignXML(message);
        fileKey.push_back(Ms(Clock::now() - start));
    }

    std::vector<double> ours, baseline;
    for (int round = 0; round < kRounds; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--engine"), QString::fromLatin1(digestHex), QString::number(kSignsPerRound)});
        if (!child.waitForFinished(300000) || child.exitCode() != 0) {
            std::fprintf(stderr, "baseline: %s\n", child.readAllStandardError().constData());
            return 1;
        }
        baseline.push_back(child.readAllStandardOutput().trimmed().toDouble());

        std::vector<double> times;
        for (int i = 0; i < kSignsPerRound; ++i) {
            const Clock::time_point start = Clock::now();
            if (comm.SignXML(message).isEmpty()) {
                std::fprintf(stderr, "signature failed\n");
                return 1;
            }
            times.push_back(Ms(Clock::now() - start));
        }
        ours.push_back(Median(times));
    }
    const double o = Median(ours), b = Median(baseline);
    std::printf("SignXML with the key in memory (ms): ours=%.3f baseline=%.3f ratio=%.3f\n", Median(fileKey), b,
                Median(fileKey) / b);
    std::printf("token key alone, digest signature (ms): ours=%.3f baseline=%.3f ratio=%.3f\n", Median(keyOnly), b,
                Median(keyOnly) / b);
    std::printf("token presence and login check per use (ms): ours=%.3f baseline=%.3f ratio=%.3f\n", Median(loginCheck),
                b, Median(loginCheck) / b);
    std::printf("sign_token: ours=%.3fms baseline=%.3fms ratio=%.3f\n", o, b, o / b);
    mavu::SetLibraryDirForTests({});
    return 0;
}

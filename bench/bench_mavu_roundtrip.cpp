// One issue round trip through SendToMavu (sign a P001 with ten medications, TLS POST with the client certificate
// to the simulator on loopback, read the answer) against a bare libcurl POST of the same, already signed body to
// the same endpoint in the same run (a fresh handle and connection each time, the same certificate and CA). Also
// the time of SignXML alone. Medians of interleaved runs.

#include "MavuTestSupport.h"
#include "Simulator.h"
#include "mavu/include/Mavu.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <dlfcn.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// For an even count this takes the upper middle value: {4,1,3,2} sorts to {1,2,3,4} and gives 3.
// An empty list gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// libcurl's write callback: it appends each chunk to the QByteArray set as WRITEDATA. Returning
// the full size tells libcurl that every byte was taken.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
    return size * count;
}

// Opens a fresh handle for each call, so every POST makes its own connection and TLS handshake
// with the doctor's certificate and the simulator's CA. The result of curl_easy_perform is not
// checked; an empty answer then fails the "P002" check in main.
QByteArray BarePost(const QByteArray& url, const QByteArray& body, const QByteArray& token, const QString& pki)
{
    CURL* h = curl_easy_init();
    QByteArray answer;
    const QByteArray cert = (pki + QStringLiteral("/doctor.crt")).toUtf8();
    const QByteArray key = (pki + QStringLiteral("/doctor.key")).toUtf8();
    const QByteArray ca = (pki + QStringLiteral("/ca.crt")).toUtf8();
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).constData());
    headers = curl_slist_append(headers, "Content-Type: application/xml");
    // An empty "Expect:" stops libcurl from sending Expect: 100-continue with larger bodies and
    // waiting for the server's reply.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSLCERT, cert.constData());
    curl_easy_setopt(h, CURLOPT_SSLKEY, key.constData());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // With POSTFIELDS libcurl reads the caller's buffer rather than a copy, so `body` must outlive
    // curl_easy_perform; here it does.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return answer;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Sets a temporary root of the benchmark's own when none is given.
    if (qEnvironmentVariableIsEmpty("ZORVIK_TEST_TMP"))
        qputenv("ZORVIK_TEST_TMP", QDir::tempPath().toUtf8() + "/zorvik-bench-mavu");
    // At least three rounds are measured; the default is 25.
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 25;

    testsupport::TSimulator sim;
    if (!sim.Start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.Error()));
        return 1;
    }
    const QString root = testsupport::TestTempRoot();
    // Builds a certificate store from the simulator's PKI holding the doctor's certificate, and
    // points ZORVIK_CERTSTORE at it.
    mavutest::MakeStore(root + QStringLiteral("/bench-store"), sim.PkiDir(), {QStringLiteral("doctor")});
    qputenv("ZORVIK_CERTSTORE", (root + QStringLiteral("/bench-store")).toUtf8());

    // Copies the built library into a folder of its own and writes a Settings.ini beside it whose
    // [tls] caFile names the simulator's CA.
    const QString dir = root + QStringLiteral("/bench-app/system/");
    QDir().mkpath(dir);
    QFile::remove(dir + QStringLiteral("libMavu.so"));
    QFile::copy(qEnvironmentVariable("ZORVIK_BUILD_APP") + QStringLiteral("/system/libMavu.so"),
                dir + QStringLiteral("libMavu.so"));
    QFile ini(dir + QStringLiteral("Settings.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[tls]\r\ncaFile=%1\r\n").arg(sim.CaFile()).toUtf8());
    ini.close();
    void* lib = dlopen(QFile::encodeName(dir + QStringLiteral("libMavu.so")).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    // Each entry point is typed from its declaration in Mavu.h; the results are not checked for
    // null.
    auto getToken = reinterpret_cast<decltype(&GetTokenMavu)>(dlsym(lib, "GetTokenMavu"));
    auto send = reinterpret_cast<decltype(&SendToMavu)>(dlsym(lib, "SendToMavu"));
    auto sign = reinterpret_cast<decltype(&SignXML)>(dlsym(lib, "SignXML"));
    auto release = reinterpret_cast<decltype(&MavuFreeString)>(dlsym(lib, "MavuFreeString"));

    const QByteArray serial = mavutest::kDoctor.toUtf8();
    const QByteArray tokenUrl = (sim.AuthBase() + QStringLiteral("/token")).toUtf8();
    // Fetches the access token once, before the loop, and takes it from the accessToken value of
    // the answer.
    char* tokenAnswer = getToken(0, serial.constData(), 1, tokenUrl.constData(), 30);
    const QByteArray token = mavutest::XmlValues(tokenAnswer).value(QStringLiteral("accessToken")).toUtf8();
    release(tokenAnswer);
    const QByteArray url = (sim.Base() + QStringLiteral("/v3/eprescription/doctor/issue")).toUtf8();
    const QByteArray message = mavutest::P001Message(QStringLiteral("LRN-BENCH"), 10);
    // Signs the message once, so the bare POST sends an already signed body and does no signing
    // inside its timing.
    char* presigned = sign(serial.constData(), message.constData(), 0);
    const QByteArray signedBody(presigned);
    release(presigned);
    if (token.isEmpty() || signedBody.isEmpty()) {
        std::fprintf(stderr, "no token or signature\n");
        return 1;
    }
    // libcurl's global setup runs before the first BarePost.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::vector<double> ours, bare, signing;
    // Two extra rounds run first; their times are dropped as warm-up.
    for (int i = 0; i < rounds + 2; ++i) {
        auto t0 = Clock::now();
        // Timed from t0 to t1: signing, the TLS POST and reading the answer, all inside
        // SendToMavu.
        char* answer =
            send(0, 1, 1, token.constData(), message.constData(), serial.constData(), 1, url.constData(), 30);
        auto t1 = Clock::now();
        // Success is recognised by "P002" in the answer text; the bare side's answer is checked
        // the same way.
        const bool ok = QByteArray(answer).contains("\"P002\"");
        release(answer);
        const QByteArray bareAnswer = BarePost(url, signedBody, token, sim.PkiDir());
        // The bare time runs from t1 to t2, which also covers the check and release of
        // SendToMavu's answer. Signing alone is timed from t2 to t3.
        auto t2 = Clock::now();
        char* s = sign(serial.constData(), message.constData(), 0);
        auto t3 = Clock::now();
        release(s);
        if (!ok || !bareAnswer.contains("\"P002\"")) {
            std::fprintf(stderr, "unexpected answer in round %d\n", i);
            return 1;
        }
        if (i < 2)
            continue; // warm-up
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        signing.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    const double o = Median(ours), b = Median(bare), s = Median(signing);
    // The signing time is compared with the bare POST, showing what share of a round trip signing
    // alone is worth.
    std::printf("SignXML alone (ms, against the bare POST): ours=%.2f baseline=%.2f ratio=%.3f\n", s, b, s / b);
    std::printf("issue round trip, SendToMavu vs bare libcurl POST of the pre-signed body (ms): ours=%.2f "
                "baseline=%.2f ratio=%.3f\n",
                o, b, o / b);
    return 0;
}

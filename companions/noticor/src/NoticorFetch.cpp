/*
 * Builds one run's configuration from the settings file and fetches the notice list over HTTPS
 * with libcurl. ReadConfig turns the chosen host into a full address with an encoded query,
 * resolves the CA file path and picks the database parameters. Fetch then makes one GET with peer
 * and host verification, no redirects, timeouts and a size cap. The caller's stop flag aborts the
 * transfer through the progress callback, and every failure is returned as text in
 * TFetchResult.Error.
 */
#include "Noticor.h"
#include "NoticorCore.h"
#include "common/IniFile.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>
#include <curl/curl.h>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace noticor {

namespace {

QString Text(const char* text)
{
    // A null pointer gives an empty value, so an unset parameter still goes out as its key
    // followed by an empty '='.
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

// host[:port][/path] as an administrator writes it; a scheme written by habit is dropped, since the service is
// only ever reached over HTTPS.
QString ServiceUrl(QString host, const TNoticorParams* params)
{
    host = host.trimmed();
    if (host.isEmpty())
        return {};
    for (const QString& scheme : {QStringLiteral("https://"), QStringLiteral("http://")})
        if (host.startsWith(scheme, Qt::CaseInsensitive))
            host = host.mid(scheme.size());
    while (host.endsWith(u'/'))
        host.chop(1);
    QUrl url(QStringLiteral("https://") + host + QStringLiteral("/noticor/v1/messages"));
    // A host that QUrl cannot parse, or one that leaves no host part, gives an empty address, and
    // an empty address later means no fetch is made.
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QUrlQuery query;
    if (params) {
        query.addQueryItem(QStringLiteral("practice"), Text(params->practice));
        query.addQueryItem(QStringLiteral("uin"), Text(params->uin));
        query.addQueryItem(QStringLiteral("software"), Text(params->softwareID));
        query.addQueryItem(QStringLiteral("location"), Text(params->location));
        query.addQueryItem(QStringLiteral("machine"), Text(params->machineID));
    }
    // Every value is percent-encoded in full, so that '&', '+' or '=' inside a value cannot add a parameter.
    QString encoded;
    // The items are read back fully decoded and then re-encoded by hand. For example a practice of
    // "12&x=1" goes out as practice=12%26x%3D1. The keys are plain ASCII literals and are written
    // as they are.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty())
            encoded += u'&';
        encoded += key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    url.setQuery(encoded, QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

// Shared by curl's write and progress callbacks during one transfer. It holds the body collected
// so far, whether the size cap cut the body off, and a pointer to the caller's stop flag.
struct TTransfer
{
    const std::atomic<bool>* Stop = nullptr;
    QByteArray Body;
    bool TooBig = false;
};

size_t Write(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<TTransfer*>(user);
    const size_t bytes = size * count;
    // The check comes before appending, so Body never grows past kMaxAnswerBytes. The sum is taken
    // in 64 bits so that it cannot wrap.
    if (qint64(transfer->Body.size()) + qint64(bytes) > kMaxAnswerBytes) {
        transfer->TooBig = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->Body.append(data, qsizetype(bytes));
    return bytes;
}

// A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK. curl calls this periodically
// even while no data flows, so Stop also reaches a transfer that is waiting on the network.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* transfer = static_cast<const TTransfer*>(user);
    return transfer->Stop->load() ? 1 : 0;
}

// curl calls this with its OpenSSL context before the handshake. The extra CA file is added to the
// store that already holds the default roots, and a file that fails to load makes the transfer
// fail.
CURLcode AddCaFile(CURL*, void* sslCtx, void* user)
{
    const auto* caFile = static_cast<const QByteArray*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    return X509_STORE_load_file(store, caFile->constData()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

void GlobalInit()
{
    static std::once_flag once;
    // curl_global_init must run once per process before any handle is made. call_once covers the
    // walker thread and direct CheckForNewMessage callers arriving together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

TConfig ReadConfig(const TNoticorParams* params)
{
    TConfig config;
    const QString settings = SettingsFile();
    const TIniFile ini(settings);
    // Any [debug] trace value above zero switches to the test host key.
    const bool test = ini.ReadInteger(QStringLiteral("debug"), QStringLiteral("trace"), 0) > 0;
    const QString host = ini.ReadString(QStringLiteral("endpoints"),
                                        test ? QStringLiteral("noticorHostTest") : QStringLiteral("noticorHost"));
    config.Url = ServiceUrl(host, params);
    const QString ca = ini.ReadString(QStringLiteral("tls"), QStringLiteral("caFile")).trimmed();
    if (!ca.isEmpty())
        config.CaFile = QFileInfo(ca).isAbsolute() ? ca : QFileInfo(settings).absoluteDir().absoluteFilePath(ca);
    config.LogFile = LogFile(QStringLiteral("Noticor.log"));
    config.Database = DefaultConnectParams();
    // A null or empty dbPath keeps the database named by the default connection parameters.
    if (params && params->dbPath && *params->dbPath)
        config.Database.Database = QString::fromUtf8(params->dbPath);
    return config;
}

void Log(const TConfig& config, const QString& text)
{
    // Each line is prefixed with the local time and ends in CRLF.
    TryAppendToLog(config.LogFile, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                                       QStringLiteral("  ") + text + QStringLiteral("\r\n"));
}

TFetchResult Fetch(const TConfig& config, const std::atomic<bool>& stop)
{
    TFetchResult result;
    // With no address no transfer is attempted at all.
    if (config.Url.isEmpty()) {
        result.Error = QStringLiteral("no messages service is configured ([endpoints] noticorHost)");
        return result;
    }
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.Error = QStringLiteral("cannot start an HTTP transfer");
        return result;
    }
    TTransfer transfer;
    transfer.Stop = &stop;
    const QByteArray url = config.Url.toUtf8();
    // caFile must stay alive through curl_easy_perform, because AddCaFile receives its address.
    const QByteArray caFile = QFile::encodeName(config.CaFile);
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Only https is allowed and redirects are not followed, so the host whose certificate is
    // verified is the host that answers.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddCaFile);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &caFile);
    }
    // Keeps curl from using signals for its timeouts, which it needs when it runs outside the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(config.ConnectTimeoutSec));
    // A speed below 1 byte per second for SilenceTimeoutSec seconds aborts the transfer, which by
    // default means 30 seconds of silence.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(config.SilenceTimeoutSec));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(config.TotalTimeoutSec));
    // Refuses the answer early when the server announces a larger size. Write still enforces the
    // cap for answers that come without a length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxAnswerBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // curl only calls the progress function when NOPROGRESS is off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Noticor/1");
    const CURLcode code = curl_easy_perform(curl);
    // Read before cleanup frees the handle. When no answer arrived the status stays 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.HttpStatus);
    curl_easy_cleanup(curl);

    const QString host = QUrl(config.Url).authority();
    // The order matters. An abort by stop is always reported as "stopped". The size cap is checked
    // before the generic curl error because Write's refusal shows up as CURLE_WRITE_ERROR.
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.Error = QStringLiteral("stopped");
    } else if (transfer.TooBig || code == CURLE_FILESIZE_EXCEEDED) {
        result.Error = QStringLiteral("%1: the answer is larger than %2 bytes").arg(host).arg(kMaxAnswerBytes);
    } else if (code != CURLE_OK) {
        result.Error =
            QStringLiteral("%1: %2").arg(host, QString::fromUtf8(*curlError ? curlError : curl_easy_strerror(code)));
    } else if (result.HttpStatus != 200) {
        result.Error = QStringLiteral("%1: HTTP status %2").arg(host).arg(result.HttpStatus);
    } else {
        result.Ok = true;
        result.Body = std::move(transfer.Body);
    }
    return result;
}

} // namespace noticor

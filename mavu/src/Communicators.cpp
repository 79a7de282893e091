#include "mavu/src/Communicators.h"

#include "mavu/src/CertificateDialog.h"
#include "mavu/src/DnsResolve.h"
#include "mavu/src/ErrorAnswer.h"
#include "mavu/src/GuiThread.h"
#include "mavu/src/HttpCodes.h"
#include "mavu/src/MavuEnvironment.h"
#include "mavu/src/Pkcs11.h"
#include "mavu/src/XmlSigner.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <chrono>
#include <curl/curl.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace mavu {

namespace {

std::mutex gHookMutex;
TSaveFileChooser gSaveChooser;

void EnsureCurl()
{
    static std::once_flag once;
    static CURLcode rc = CURLE_OK;
    std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (rc != CURLE_OK)
        throw EMavuError(QStringLiteral("HTTPS клиентът не може да бъде зареден."));
}

int CommunicatorIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

struct TCurlFree
{
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TSlistFree
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct TUrlFree
{
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of a parsed address; empty when it has none.
QString UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
        return {};
    const QString value = QString::fromUtf8(text);
    curl_free(text);
    return value;
}

struct THttpsAddress
{
    QString host; // an IPv6 literal without its brackets
    int port;
};

// Every address the library fetches is HTTPS; one without a scheme is taken as HTTPS (CURLOPT_DEFAULT_PROTOCOL).
// Read with libcurl's own parser, so that this check and the transfer agree on the scheme, and checked before
// anything is resolved, read or sent. libcurl's protocol lock (CURLOPT_PROTOCOLS_STR) holds the same rule for the
// transfer and any redirect.
THttpsAddress RequireHttps(const QString& uri)
{
    const QByteArray text = uri.toUtf8();
    std::unique_ptr<CURLU, TUrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.constData(),
                             CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        throw EMavuError(QStringLiteral("Адресът %1 не може да бъде прочетен.").arg(uri));
    if (UrlPart(url.get(), CURLUPART_SCHEME) != QLatin1String("https"))
        throw EMavuError(QStringLiteral("Адресът %1 не е HTTPS: библиотеката изпраща заявки само по HTTPS.").arg(uri));
    QString host = UrlPart(url.get(), CURLUPART_HOST);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return {host, UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).toInt()};
}

using TClock = std::chrono::steady_clock;

// What the transfer callbacks need.
struct TTransfer
{
    CURL* handle;
    QByteArray* body;
    QString* fileName;
    bool wantFileName;
    // The silent-socket timeout: once connected, no byte in either direction for this long ends the transfer.
    std::chrono::seconds silence;
    bool connected = false;
    bool stalled = false;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    TClock::time_point lastActivity = TClock::now();
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    t->lastActivity = TClock::now();
    t->body->append(data, qsizetype(size * count));
    return size * count;
}

// libcurl's low-speed check averages over a window of up to five seconds, so after a request body it notices a
// silent server only seconds after the timeout. This progress hook (called on every turn of RunTransfer) ends the
// transfer when nothing has moved for the whole timeout, whatever came before.
int WatchSilence(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* t = static_cast<TTransfer*>(user);
    const TClock::time_point now = TClock::now();
    if (!t->connected) {
        // Until the connection stands the connect timeout is in charge (a certificate dialog may be open then).
        curl_off_t pretransfer = 0;
        if (curl_easy_getinfo(t->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK || pretransfer == 0)
            return 0;
        t->connected = true;
        t->lastActivity = now;
    }
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastActivity = now;
        return 0;
    }
    if (now - t->lastActivity < t->silence)
        return 0;
    t->stalled = true;
    return 1;
}

struct TMultiFree
{
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// curl_easy_perform with a turn every tenth of a second: curl_easy_perform wakes an idle transfer only once a
// second, which would put up to a second on top of the silence limit of WatchSilence.
CURLcode RunTransfer(CURL* c)
{
    std::unique_ptr<CURLM, TMultiFree> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK)
        throw EMavuError(QStringLiteral("HTTPS клиентът не може да бъде създаден."));
    int running = 1;
    CURLMcode mc = CURLM_OK;
    while (mc == CURLM_OK) {
        mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK || !running)
            break;
        mc = curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    CURLcode rc = mc == CURLM_OK ? CURLE_OK : CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c)
            rc = msg->data.result;
    curl_multi_remove_handle(multi.get(), c);
    return rc;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    t->lastActivity = TClock::now();
    const size_t n = size * count;
    if (t->wantFileName && t->fileName->isEmpty()) {
        const QString line = QString::fromUtf8(data, qsizetype(n));
        if (line.contains(QLatin1String("filename"))) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq >= 0) {
                QString name = line.mid(eq + 1);
                const qsizetype semicolon = name.indexOf(u';');
                if (semicolon >= 0)
                    name.truncate(semicolon);
                name = name.trimmed();
                // A quoted name (the usual form) is offered without its quotation marks.
                if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
                    name = name.mid(1, name.size() - 2);
                *t->fileName = name;
            }
        }
    }
    return n;
}

int ClientCertificateNeeded(SSL* ssl, X509** x509, EVP_PKEY** pkey)
{
    auto* self = static_cast<TMavuBasicComunicator*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CommunicatorIndex()));
    if (!self)
        return 0;
    try {
        const TCertificateRef cert = self->DoCertificateNeeded();
        if (!cert)
            return 0;
        EVP_PKEY* key = cert->PrivateKey();
        // Qualified certificates come from intermediate authorities that the server need not hold: they go with
        // the certificate. Setting the certificate first puts the chain in the slot of its key type.
        if (SSL_use_certificate(ssl, cert->Cert()) != 1)
            return 0;
        for (const auto& authority : cert->Chain())
            if (SSL_add1_chain_cert(ssl, authority.get()) != 1)
                return 0;
        X509_up_ref(cert->Cert());
        EVP_PKEY_up_ref(key);
        *x509 = cert->Cert();
        *pkey = key;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Runs before the client certificate is chosen, only when the server asks for one. A certificate that cannot be used
// (its key file unreadable, the token pulled out, the PIN refused) ends the handshake here: going on without a
// certificate would let a server that only asks for one take the request, whose answer the caller then never sees.
int CheckClientCertificate(SSL* ssl, void*)
{
    auto* self = static_cast<TMavuBasicComunicator*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CommunicatorIndex()));
    if (!self)
        return 1;
    try {
        self->DoCertificateNeeded();
        return 1;
    } catch (...) {
        return 0;
    }
}

CURLcode PrepareSslContext(CURL*, void* sslctx, void* user)
{
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    auto* self = static_cast<TMavuBasicComunicator*>(user);
    const TMavuSettings& settings = Settings();
    if (!settings.caFile.isEmpty()) {
        // Added to the system store curl has loaded already.
        if (X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), QFile::encodeName(settings.caFile).constData()) != 1) {
            ERR_clear_error();
            return CURLE_SSL_CACERT_BADFILE;
        }
    }
    SSL_CTX_set_ex_data(ctx, CommunicatorIndex(), self);
    SSL_CTX_set_cert_cb(ctx, &CheckClientCertificate, nullptr);
    SSL_CTX_set_client_cert_cb(ctx, &ClientCertificateNeeded);
    return CURLE_OK;
}

} // namespace

TSendMethod MethodFromOrdinal(int ordinal)
{
    switch (ordinal) {
    case 0:
        return TSendMethod::sm_Get;
    case 2:
        return TSendMethod::sm_GetDownload;
    case 3:
        return TSendMethod::sm_PostDownload;
    default:
        return TSendMethod::sm_Post;
    }
}

TCertificateRef ChooseCertificate(const TCertStore& store)
{
    return ShowCertificateDialog(store);
}

QString NoCertificateChosenText()
{
    return QStringLiteral("Операцията спря: няма избран сертификат (%1).").arg(NobodyAtTheScreenText());
}

void SetSaveFileChooserForTests(TSaveFileChooser chooser)
{
    std::lock_guard lock(gHookMutex);
    gSaveChooser = std::move(chooser);
}

static QString ChooseSaveFile(const QString& suggestedName, const QString& filter)
{
    TSaveFileChooser chooser;
    {
        std::lock_guard lock(gHookMutex);
        chooser = gSaveChooser;
    }
    if (chooser)
        return chooser(suggestedName, filter);
    QString path;
    RunOnGuiThread([&] { path = QFileDialog::getSaveFileName(nullptr, QString(), suggestedName, filter); });
    return path;
}

TMavuBasicComunicator::TMavuBasicComunicator() = default;
TMavuBasicComunicator::~TMavuBasicComunicator() = default;

TCertStore& TMavuBasicComunicator::WinCertStorage()
{
    // Opened at the first need: an unsigned request without a certificate never reads the store.
    if (!fStoreOpened) {
        fStore.Open(QStringLiteral("MY"));
        fStoreOpened = true;
    }
    return fStore;
}

void TMavuBasicComunicator::SetCertificateNumber(const QString& number)
{
    fCertificateNumber = number;
    if (!number.isEmpty())
        fCertificate = WinCertStorage().FindCertificate(number);
}

void TMavuBasicComunicator::SetUri(const QString& uri)
{
    if (!uri.isEmpty()) {
        fUri = uri;
        return;
    }
    const TMavuSettings& s = Settings();
    QString host;
    if (fMavuNS == TMavuNS::ns_Mavu)
        host = fTestEnvironment ? s.authHostTest : s.authHost;
    else if (fMavuNS == TMavuNS::ns_nHif)
        host = fTestEnvironment ? s.fundAuthHostTest : s.fundAuthHost;
    if (host.isEmpty()) {
        fUri.clear();
        return;
    }
    if (!host.contains(QLatin1String("://")))
        host.prepend(QStringLiteral("https://"));
    while (host.endsWith(u'/'))
        host.chop(1);
    fUri = host + QStringLiteral("/token");
}

void TMavuBasicComunicator::DetectCertificate()
{
    if (fFirstTimeDetect && !fCertificate) {
        if (DialogsTurnedOff())
            fChoiceNotAsked = true;
        else
            fCertificate = ChooseCertificate(WinCertStorage());
    }
    fFirstTimeDetect = false;
}

TCertificateRef TMavuBasicComunicator::DoCertificateNeeded()
{
    fCertificateAskedFor = true;
    try {
        DetectCertificate();
        if (fCertificate)
            fCertificate->PrivateKey(); // fails here, with its own message, rather than as a refused handshake
        return fCertificate;
    } catch (...) {
        fCallbackError = std::current_exception();
        throw;
    }
}

QByteArray TMavuBasicComunicator::BuildHttpError(int errCode, const QString& AResult) const
{
    const QString description = QStringLiteral("Http code : %1").arg(errCode);
    QString serverReason;
    static const QString marker = QStringLiteral(":reason value=");
    const qsizetype at = AResult.indexOf(marker);
    if (at >= 0) {
        const qsizetype open = AResult.indexOf(u'"', at + marker.size());
        if (open >= 0) {
            const qsizetype close = AResult.indexOf(u'"', open + 1);
            serverReason = close >= 0 ? AResult.mid(open + 1, close - open - 1) : AResult.mid(open + 1);
        }
    }
    const QString reason = QStringLiteral("( %1 ) %2").arg(THttpCodes::GetDescription(errCode), serverReason);
    WriteTrace(QStringLiteral("HttpError"), QStringLiteral("Answer"), QStringLiteral("Exception"),
               description + QStringLiteral(" ( ") + reason + QStringLiteral(" )\r\n") + AResult);
    return BuildErrorAnswer(fMavuNS, reason, description, QStringLiteral("HttpError"));
}

int TMavuBasicComunicator::Perform(bool post, const QByteArray& body, const QStringList& headers, bool wantFileName)
{
    EnsureCurl();
    fReceiveSS.clear();
    fReceivedFileName.clear();
    fCallbackError = nullptr;
    fCertificateAskedFor = false;
    if (fUri.isEmpty())
        throw EMavuError(QStringLiteral("Няма адрес за заявката."));
    const THttpsAddress address = RequireHttps(fUri);

    std::unique_ptr<CURL, TCurlFree> h(curl_easy_init());
    if (!h)
        throw EMavuError(QStringLiteral("HTTPS клиентът не може да бъде създаден."));
    CURL* c = h.get();
    const QByteArray url = fUri.toUtf8();
    char errorText[CURL_ERROR_SIZE] = {};
    TTransfer transfer{c, &fReceiveSS, &fReceivedFileName, wantFileName, std::chrono::seconds(fTimeout)};

    // HTTPS only, also for redirects (the library follows none, and would follow no other scheme). Refused
    // options (a libcurl older than 7.85) would leave the lock open: then nothing is sent.
    if (curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_DEFAULT_PROTOCOL, "https") != CURLE_OK)
        throw EMavuError(QStringLiteral("HTTPS клиентът не може да бъде ограничен до HTTPS."));
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The timeout is a silent-socket timeout, not a limit on the whole transfer: a long code list on a slow line
    // goes on while data arrives. The connection must stand within it; afterwards a transfer ends when no byte
    // has moved for that long (WatchSilence) or, by libcurl's own measure, when less than a byte a second went
    // over that long.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(fTimeout));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(fTimeout));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &WatchSilence);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's trust anchors through the hashed folder, read lazily, rather than the whole bundle file parsed
    // for every connection (a fifth of a loopback round trip); [tls] caFile is added in PrepareSslContext.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &PrepareSslContext);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

    std::unique_ptr<curl_slist, TSlistFree> list;
    auto addHeader = [&](const QByteArray& line) {
        curl_slist* next = curl_slist_append(list.get(), line.constData());
        if (!next)
            throw EMavuError(QStringLiteral("Няма памет за заглавията на заявката."));
        (void)list.release();
        list.reset(next);
    };
    for (const QString& header : headers)
        addHeader(header.toUtf8());
    addHeader(QByteArrayLiteral("Expect:")); // no 100-continue round trip before the body
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    if (post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    std::unique_ptr<curl_slist, TSlistFree> resolve;
    const QString dnsServer = ConfiguredDnsServer();
    if (!dnsServer.isEmpty()) {
        QHostAddress literal;
        if (!address.host.isEmpty() && !literal.setAddress(address.host)) {
            const QStringList addresses = ResolveWithServer(address.host, dnsServer, fTimeout);
            const QByteArray entry =
                QStringLiteral("%1:%2:%3").arg(address.host).arg(address.port).arg(addresses.join(u',')).toUtf8();
            resolve.reset(curl_slist_append(nullptr, entry.constData()));
            curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
        }
    }

    TakeTokenError();
    const CURLcode rc = RunTransfer(c);
    if (fCallbackError)
        std::rethrow_exception(fCallbackError);
    // A token pulled out during the handshake: its reason rather than the TLS layer's.
    const std::optional<QString> tokenError = TakeTokenError();
    if (rc != CURLE_OK && tokenError)
        throw EMavuError(*tokenError);
    // The server wanted a certificate that nobody could choose, and would not go on without one.
    if (rc != CURLE_OK && fCertificateAskedFor && fChoiceNotAsked && !fCertificate)
        throw EMavuError(NoCertificateChosenText());
    if (rc != CURLE_OK) {
        if (transfer.stalled)
            throw EMavuError(QStringLiteral("Няма отговор от %1 в рамките на %2 секунди (нищо не е получено за %2 "
                                            "секунди).")
                                 .arg(fUri)
                                 .arg(fTimeout));
        const QString detail = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(rc));
        if (rc == CURLE_OPERATION_TIMEDOUT)
            throw EMavuError(
                QStringLiteral("Няма отговор от %1 в рамките на %2 секунди (%3).").arg(fUri).arg(fTimeout).arg(detail));
        throw EMavuError(QStringLiteral("HTTPS заявката към %1 не успя: %2 (код %3)").arg(fUri, detail).arg(int(rc)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return int(status);
}

QStringList TMavuSendComunicator::DoPrepareHeaders() const
{
    switch (fMavuNS) {
    case TMavuNS::ns_nHif_RestApi:
        return {QStringLiteral("Content-Type: application/json")};
    case TMavuNS::ns_nHif_RestApiXml:
        return {QStringLiteral("Content-Type: text/xml")};
    default:
        return {QStringLiteral("Authorization: Bearer ") + Token, QStringLiteral("Content-Type: application/xml")};
    }
}

QByteArray TMavuSendComunicator::SignXML(const QByteArray& xml)
{
    const std::optional<QByteArray> result = SignMessageXml(xml, NsPrefix(fMavuNS), fCertificate.get());
    return result ? *result : QByteArray();
}

int TMavuSendComunicator::Send(TSendMethod AMethod, bool IsSigned)
{
    fReceiveSS.clear();
    QByteArray body = DataToSend.toUtf8();
    // Nobody could be asked for the certificate to sign with.
    if (IsSigned && !fCertificate && DialogsTurnedOff())
        throw EMavuError(NoCertificateChosenText());
    if (IsSigned) {
        std::optional<QByteArray> signedBody = SignMessageXml(body, NsPrefix(fMavuNS), fCertificate.get());
        if (!signedBody)
            return 0;
        body = std::move(*signedBody);
    }
    const bool post = AMethod == TSendMethod::sm_Post || AMethod == TSendMethod::sm_PostDownload;
    const bool download = AMethod == TSendMethod::sm_GetDownload || AMethod == TSendMethod::sm_PostDownload;
    return Perform(post, post ? body : QByteArray(), DoPrepareHeaders(), download);
}

int TMavuSendComunicator::SendRest(TSendMethod AMethod, bool /*IsSigned*/)
{
    fReceiveSS.clear();
    const QByteArray body = DataToSend.toUtf8();
    const bool post = AMethod == TSendMethod::sm_Post || AMethod == TSendMethod::sm_PostDownload;
    const bool download = AMethod == TSendMethod::sm_GetDownload || AMethod == TSendMethod::sm_PostDownload;
    return Perform(post, post ? body : QByteArray(), DoPrepareHeaders(), download);
}

QByteArray TMavuSendComunicator::Answer(TSendMethod AMethod)
{
    if (AMethod == TSendMethod::sm_Get || AMethod == TSendMethod::sm_Post || fReceivedFileName.isEmpty())
        return ReceiveData().toUtf8();
    const QString suffix = QFileInfo(fReceivedFileName).suffix();
    const QString ext = suffix.isEmpty() ? QString() : u'.' + suffix;
    const QString path =
        ChooseSaveFile(QFileInfo(fReceivedFileName).fileName(), QStringLiteral("Exported format(*%1)").arg(ext));
    if (path.isEmpty())
        return {};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(fReceiveSS) != fReceiveSS.size() || !file.commit())
        throw EMavuError(QStringLiteral("Файлът %1 не може да бъде записан: %2").arg(path, file.errorString()));
    return path.toUtf8();
}

int TMavuTokenComunicator::Send(TSendMethod AMethod)
{
    fReceiveSS.clear();
    return Perform(AMethod == TSendMethod::sm_Post, {}, {}, false);
}

} // namespace mavu

/*
 * Downloads one HTTPS address into an open file with libcurl, feeding an optional running digest
 * and a progress callback, and resumes a broken transfer from the last byte written. Fetch owns
 * the loop: each attempt resets the easy handle, sets every option again and hands one TState to
 * three callbacks. OnHeader reads status, length and range headers, OnBody writes, limits and
 * reports, and WatchSilence aborts a transfer that stops moving. After each attempt the flags in
 * TState and the libcurl result choose between success, cancellation, the size limit, an HTTP
 * error, a failure before anything arrived, and another ranged attempt.
 */
#include "WebTransfer.h"

#include "UpdateChecks.h"

#include <chrono>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// 256 KiB: libcurl's receive buffer size and the step at which OnBody reports progress.
constexpr qint64 kBlock = 262144;
// Retries after the first attempt, so at most six requests per Fetch, and each retry needs new
// bytes from the attempt before it.
constexpr int kResumeAttempts = 5;

// Shared by the callbacks of one Fetch; Fetch resets the per-attempt fields before every request,
// while total, ranges and nextReport carry over between attempts.
struct TState
{
    QFile* out = nullptr;
    TDigest* hash = nullptr;
    const TWebTransfer::TProgress* progress = nullptr;
    qint64 maxBytes = -1;
    long status = 0;
    qint64 contentLength = -1; // of this answer
    qint64 total = -1;         // of the whole file
    bool ranges = false;
    bool resumed = false; // this answer continues earlier bytes
    bool firstWrite = true;
    // The file position at which progress is next reported.
    qint64 nextReport = kBlock;
    bool cancelled = false;
    bool tooLarge = false;
    bool writeFailed = false;
    // Silence: libcurl's own low-speed check averages over several seconds, so a line that delivered a burst and
    // then went quiet would hang on much longer than the timeout.
    int timeoutSeconds = 30;
    curl_off_t lastBytes = -1;
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    bool silent = false;
};

// Any change in the byte count restarts the silence clock; only a count unchanged for more than
// timeoutSeconds sets silent, and the nonzero return makes libcurl abort the transfer.
int WatchSilence(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* s = static_cast<TState*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (dlnow + ulnow != s->lastBytes) {
        s->lastBytes = dlnow + ulnow;
        s->lastMove = now;
        return 0;
    }
    if (now - s->lastMove > std::chrono::seconds(s->timeoutSeconds)) {
        s->silent = true;
        return 1;
    }
    return 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* s = static_cast<TState*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    // A status line starts each answer, each redirect included, so the length of an earlier answer
    // is forgotten here; the code is the second word, or 0 when there is none.
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        s->status = parts.size() > 1 ? parts[1].toLong() : 0;
        s->contentLength = -1;
        return size * count;
    }
    const qsizetype colon = line.indexOf(':');
    // Lines without a name before a colon, such as the blank line ending the headers, are skipped;
    // every line is accepted with its full size, since a shorter count would abort the transfer.
    if (colon <= 0)
        return size * count;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length")
        s->contentLength = value.toLongLong();
    else if (name == "accept-ranges")
        s->ranges = value.toLower().contains("bytes");
    else if (name == "content-range") {
        const qsizetype slash = value.lastIndexOf('/');
        if (slash > 0 && value.mid(slash + 1) != "*")
            s->total = value.mid(slash + 1).toLongLong();
        s->ranges = true;
    }
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* s = static_cast<TState*>(user);
    const size_t bytes = size * count;
    // The body of an error answer is consumed and dropped so the transfer completes and Fetch sees
    // the status.
    if (s->status > 299)
        return bytes; // an error page is not the file
    if (s->firstWrite) {
        s->firstWrite = false;
        // A 200 to a ranged request means the server sent the whole file anew, so file and digest
        // start over; a 206 keeps the earlier bytes and the digest that already holds them.
        if (s->status == 200) {
            // A whole answer: whatever an earlier attempt wrote is replaced.
            s->out->resize(0);
            s->out->seek(0);
            if (s->hash)
                s->hash->Reset();
            s->total = s->contentLength;
        }
    }
    // The limit counts bytes already in the file: with maxBytes 1000 and 900 written, a 200-byte
    // block fails; returning 0 makes libcurl stop with a write error.
    if (s->maxBytes >= 0 && s->out->pos() + qint64(bytes) > s->maxBytes) {
        s->tooLarge = true;
        return 0;
    }
    if (s->out->write(data, qint64(bytes)) != qint64(bytes)) {
        s->writeFailed = true;
        return 0;
    }
    if (s->hash)
        s->hash->Add(data, bytes);
    // Reports once per 256 KiB boundary crossed: at position 600000 the next report waits for
    // 786432. A false answer from the callback cancels.
    if (s->out->pos() >= s->nextReport) {
        s->nextReport = (s->out->pos() / kBlock + 1) * kBlock;
        if (*s->progress && !(*s->progress)(s->total, s->out->pos())) {
            s->cancelled = true;
            return 0;
        }
    }
    return bytes;
}

CURLcode OnSslContext(CURL*, void* sslctx, void* user)
{
    const auto* caFile = static_cast<const QString*>(user);
    // Adds the certificates in caFile to this connection's store; an empty name keeps only what
    // libcurl loaded. A bad file fails the set-up with CURLE_SSL_CACERT_BADFILE, after clearing
    // OpenSSL's error queue so later calls do not see this error.
    if (!caFile->isEmpty() && X509_STORE_load_file(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx)),
                                                   QFile::encodeName(*caFile).constData()) != 1) {
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

bool Resumable(CURLcode rc)
{
    // Results after which a ranged request can pick up where the data stopped; a refused
    // connection or a certificate failure is not among them.
    return rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_OPERATION_TIMEDOUT ||
           rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR || rc == CURLE_HTTP2_STREAM;
}

} // namespace

TWebTransfer::TWebTransfer(QString caFile, int timeoutSeconds) : fCaFile(std::move(caFile)), fTimeout(timeoutSeconds)
{
}

TWebTransfer::~TWebTransfer()
{
    Close();
}

bool TWebTransfer::Open()
{
    // The handle is made once and reused by every Fetch until Close.
    if (!fCurl) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        fCurl = curl_easy_init();
    }
    return fCurl != nullptr;
}

void TWebTransfer::Close()
{
    if (fCurl)
        curl_easy_cleanup(fCurl);
    fCurl = nullptr;
}

TWebTransfer::TResult TWebTransfer::Fetch(const QString& url, QFile& out, qint64 maxBytes, const TProgress& progress,
                                          TDigest* hash)
{
    TResult result;
    if (!Open()) {
        result.error = QStringLiteral("libcurl cannot start");
        return result;
    }
    // Every Fetch starts file and digest from zero; resuming happens only between attempts of one
    // call.
    out.resize(0);
    out.seek(0);
    if (hash)
        hash->Reset();
    TState state;
    state.out = &out;
    state.hash = hash;
    state.progress = &progress;
    state.maxBytes = maxBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toUtf8();
    CURL* c = fCurl;

    for (int attempt = 0;; ++attempt) {
        // The reset clears the previous attempt's options, the resume offset included, so all of
        // them are set again.
        curl_easy_reset(c);
        // Updates are programs: they only ever travel over verified HTTPS.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_URL, address.constData());
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "WebUpdate");
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(fTimeout));
        // libcurl's own stall check, below 1 byte per second for fTimeout seconds; WatchSilence
        // adds the sharper check.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(fTimeout));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &fCaFile);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(kBlock));
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &WatchSilence);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
        // Reload, never from a cache.
        curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        // Lets libcurl refuse at once when the announced size exceeds the limit; OnBody enforces
        // it as bytes arrive.
        if (maxBytes >= 0)
            curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
        // The file position is where the bytes of earlier attempts end; when it is positive the
        // request asks for the rest from that offset.
        const qint64 before = out.pos();
        state.resumed = before > 0;
        state.firstWrite = true;
        state.status = 0;
        state.timeoutSeconds = fTimeout;
        state.silent = false;
        state.lastBytes = -1;
        state.lastMove = std::chrono::steady_clock::now();
        if (state.resumed)
            curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, curl_off_t(before));
        errorText[0] = 0;
        const CURLcode rc = curl_easy_perform(c);
        curl_slist_free_all(headers);
        long code = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        result.httpCode = code;

        // Order matters: a stop caused by a callback outranks the libcurl error that the stop
        // produces.
        if (state.cancelled) {
            result.outcome = toCancelled;
            return result;
        }
        if (state.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            result.outcome = toTooLarge;
            result.error =
                QStringLiteral("файлът е по-голям от %1 байта (допустимия размер или свободното място)").arg(maxBytes);
            return result;
        }
        if (state.writeFailed) {
            result.outcome = toReadError;
            result.error = out.errorString();
            return result;
        }
        if (rc == CURLE_OK && code == 416 && state.resumed && state.total == before) {
            code = 206; // everything had arrived before the break
            result.httpCode = code;
        }
        // Any other status above 299 is a failure; OnBody already dropped its body.
        if (rc == CURLE_OK && code > 299) {
            result.outcome = toHttpError;
            return result;
        }
        if (rc == CURLE_OK) {
            if (!out.flush()) {
                result.outcome = toReadError;
                result.error = out.errorString();
                return result;
            }
            // A final report at the end position, even when that lies between two block
            // boundaries.
            if (progress)
                progress(state.total, out.pos());
            result.outcome = toOk;
            return result;
        }
        const bool moved = out.pos() > before;
        // No status, no byte and no sign of a broken line: the server was never reached or
        // refused, as with a failed name lookup or TLS handshake.
        if (code == 0 && out.pos() == 0 && !Resumable(rc) && !state.silent) {
            result.outcome = toNotOpened;
            result.error = QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(rc));
            return result;
        }
        // A retry needs a breakable failure, a server that serves ranges, bytes gained in this
        // attempt and attempts left; otherwise the break is reported, as silence when WatchSilence
        // stopped it.
        if ((Resumable(rc) || state.silent) && state.ranges && moved && attempt < kResumeAttempts)
            continue; // go on from the last byte written
        result.outcome = toReadError;
        result.error = state.silent ? QStringLiteral("no data for %1 seconds").arg(fTimeout)
                                    : QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(rc));
        return result;
    }
}

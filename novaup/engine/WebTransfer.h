#pragma once

#include <QFile>
#include <QString>
#include <functional>

typedef void CURL;
class TDigest;

// One HTTPS download into an open file, resumed by byte range when the connection breaks in the middle.
// Server certificates are always verified: the system's trust anchors plus an optional private CA file.
// The silent-socket timeout bounds every wait; a transfer that keeps moving is never cut.
class TWebTransfer
{
public:
    enum TOutcome
    {
        toOk,
        toHttpError, // answer above 299: httpCode
        toNotOpened, // no answer at all (host, TLS, refused connection)
        toReadError, // broken off and could not be resumed, or the file could not be written
        toCancelled, // the progress callback asked to stop
        toTooLarge,  // more than the allowed bytes
    };
    struct TResult
    {
        TOutcome outcome = toNotOpened;
        long httpCode = 0;
        QString error;
    };
    // (content length or −1, bytes so far) → false to cancel; called after each block of 262,144 bytes and at the end.
    using TProgress = std::function<bool(qint64 total, qint64 soFar)>;

    TWebTransfer(QString caFile, int timeoutSeconds);
    ~TWebTransfer();
    TWebTransfer(const TWebTransfer&) = delete;
    TWebTransfer& operator=(const TWebTransfer&) = delete;

    // False when libcurl cannot give a handle.
    bool Open();
    void Close();

    // Downloads `url` into `out` (truncated first). `hash`, when given, sees exactly the bytes that end up in the
    // file. `maxBytes` < 0 means no limit.
    TResult Fetch(const QString& url, QFile& out, qint64 maxBytes, const TProgress& progress, TDigest* hash);

    const QString& CaFile() const { return fCaFile; }

private:
    CURL* fCurl = nullptr;
    QString fCaFile;
    int fTimeout;
};

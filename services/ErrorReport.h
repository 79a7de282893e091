#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The error-report client: reports go to the maker's error-report web service (SOAP 1.1, operation ReportError)
// from one worker thread, so that the user-interface thread never waits for the service.

// One report. The fields up to StackTrace are set before it is queued and not changed afterwards; the outcome
// (Error, IsDone) is written by the worker thread and may be read from any thread.
class TErravoServiceMessage
{
public:
    QString ServiceUrl;
    QString ProductName;
    QDateTime DateTime = QDateTime::currentDateTime();
    QString MessageText;
    QString UserInfo;
    QString ProductInfo;
    QString StackTrace;

    // The outcome of sending: empty on success.
    QString Error() const;
    // Sending finished, successfully or not.
    bool IsDone() const { return fDone.load(std::memory_order_acquire); }
    void SetOutcome(const QString& error);

private:
    mutable std::mutex fOutcomeLock;
    QString fError;
    std::atomic<bool> fDone{false};
};

// The SOAP request of ReportError for one message (UTF-8), fields of the record in the service's order.
QByteArray BuildReportErrorRequest(const TErravoServiceMessage& message, const QString& namespaceUri);
// The namespace of the service and its records when the settings name none.
QString DefaultReportNamespace();
// "Computer: %s; User: %s; CPU: %d x %s".
QString GetSystemInfo();
// The operating system's description.
QString GetOSInfo();

// The outcome texts of a send.
extern const char* const kReportAgentUnreachable;
extern const char* const kReportAgentRefused;

struct TReportTimeouts
{
    std::chrono::milliseconds Connect{5000};
    // The whole exchange; a service that accepts and never answers cannot hold a report longer.
    std::chrono::milliseconds Total{15000};
};

// Sends one message and answers its outcome text (empty on success). `abort` ends a running transfer at once.
QString SendReportError(const TErravoServiceMessage& message, const QString& url, const QString& namespaceUri,
                        const TReportTimeouts& timeouts, const std::atomic<bool>& abort);

class TErravoService
{
public:
    explicit TErravoService(QString endpoint, QString namespaceUri = DefaultReportNamespace());
    virtual ~TErravoService();
    TErravoService(const TErravoService&) = delete;
    TErravoService& operator=(const TErravoService&) = delete;

    // Takes the message over, starts the worker on the first report and hands the message to it. Answers the
    // message, which lives as long as the service.
    TErravoServiceMessage* Queue(std::unique_ptr<TErravoServiceMessage> message);
    // Stops the worker and waits for it. A report being sent gets up to `grace` to finish (one queued just before
    // the program ends still has its chance), then its transfer is abandoned; messages still queued are not sent.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

    const QString& Endpoint() const { return fEndpoint; }
    void SetTimeouts(const TReportTimeouts& timeouts) { fTimeouts = timeouts; }
    // The queued messages, oldest first (user-interface thread).
    std::vector<const TErravoServiceMessage*> Messages() const;

    static QString GetSystemInfo() { return ::GetSystemInfo(); }

private:
    void Run();

    QString fEndpoint;
    QString fNamespace;
    TReportTimeouts fTimeouts;
    std::vector<std::unique_ptr<TErravoServiceMessage>> fMessages;
    std::mutex fQueueLock;
    std::condition_variable fWake;
    std::condition_variable fIdle;
    std::deque<TErravoServiceMessage*> fQueue;
    bool fSending = false;
    std::atomic<bool> fStop{false};
    std::atomic<bool> fAbort{false};
    std::thread fThread;
};

// The application's report client: endpoint and namespace from pSettings.ini [endpoints] errorReport and
// reportNamespace; product, practice and product information filled in by QueueText.
class TErravoServiceZorvik : public TErravoService
{
public:
    static TErravoServiceZorvik& Instance();
    static void FreeInstance();
    static bool HasInstance();

    // A message with the product, the logged-in user's practice and the given texts (secrets scrubbed), queued.
    TErravoServiceMessage* QueueText(const QString& messageText, const QString& stackTrace);

    // "http://" in front of an address without a scheme.
    static QString EndpointUrl(const QString& configured);

private:
    using TErravoService::TErravoService;
};

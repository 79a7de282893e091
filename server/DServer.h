#pragma once

#include "messages/ExchangeContext.h"
#include "server/DSMessage.h"
#include "server/ServerHost.h"
#include "server/ServerOptions.h"
#include "server/WireCodec.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QTcpServer;
class TDSConnection;

// The integration server: another program drives the application through it (select the practice, log a doctor
// in, open the prescription editor for a patient). Transport (QTcpServer on the user-interface thread, requests
// assembled per connection) → dispatcher (ProcessMessage: request text in, reply text out) → handlers.
//
// One process-wide instance. The practice and user that requests select hold for the whole application,
// whichever connection sent them. The main window is reached only through IServerHost.
class TDServer : public QObject
{
public:
    static TDServer& GetInstance();
    // Destroys the instance when there is one; while a request is still being handled (the editor is open),
    // the instance stops serving at once and is destroyed when that handling returns.
    static void InstanceFree();
    static bool Exists();

    // Starts the server with the options of the settings file; false (logged, no server left) when it cannot
    // listen.
    static bool ActivateServerMode(IServerHost* host);
    // Closes every client connection, stops listening and destroys the server; harmless without one.
    static void DeactivateServerMode();

    void SetHost(IServerHost* host) { fHost = host; }
    // The certificate and environment of the server's own exchanges (the practice look-up); by default the
    // certificate chosen in this run and the environment of the trace switch.
    void SetExchangeContextSource(std::function<TExchangeContext()> source) { fContextSource = std::move(source); }
    // Listens as the options say; false, logged, when the address cannot be bound or the code page is unusable.
    bool StartListening(const TServerOptions& options);
    // The port actually bound (useful when the options asked for any free port).
    quint16 ServerPort() const;
    const TServerOptions& Options() const { return fOptions; }
    const TWireCodec& Codec() const { return fCodec; }

    // The dispatcher: the reply to one request text; empty when the request gets no reply.
    QString ProcessMessage(const QString& text);
    // The reply to the bytes of one assembled request, decoded from the wire's code page first.
    QString ProcessRequest(const QByteArray& bytes);

    QString ProcessPractice(const TPracticeParams& params);
    QString ProcessUserLogin(const TUserInfoParams& params);
    QString ProcessAddRecipe(const TAddRecipeParams& params);

    int ActivePracticeID() const { return fActivePracticeID; }
    int ActiveUserID() const { return fActiveUserID; }
    bool HasOpenNewRecipe() const { return fHasOpenNewRecipe; }
    // The bytes of requests held for all connections, incomplete or waiting to be handled.
    qsizetype BufferedBytes() const { return fBufferedBytes; }

private:
    friend class TDSConnection;

    TDServer();
    ~TDServer() override;

    void AcceptConnections();
    // Closes the oldest connection that never completed a request, when one may be closed; false when none.
    bool MakeRoom();
    void LogRefusal(const QString& peer);
    void CloseConnections();
    void ReportHandlerError(const QString& message, const QString& technicalData);
    // Counts the requests being handled, so that the instance outlives them.
    void EnterRequest() { ++fDepth; }
    void LeaveRequest();

    QTcpServer* fServer = nullptr;
    // The open connections (TDSConnection, a child of the server each).
    std::vector<QPointer<QObject>> fConnections;
    TServerOptions fOptions;
    TWireCodec fCodec{QStringLiteral("windows-1251")};
    IServerHost* fHost = nullptr;
    std::function<TExchangeContext()> fContextSource;
    int fActivePracticeID = 0;
    int fActiveUserID = 0;
    bool fHasOpenNewRecipe = false;
    int fDepth = 0;
    bool fFreePending = false;
    // The bytes of requests held by all connections, incomplete or waiting to be handled.
    qsizetype fBufferedBytes = 0;
    QElapsedTimer fRefusalLogged;
    int fRefusedUnlogged = 0;
    // The last handler error reported: one that repeats is reported once.
    QString fLastReported;
};

// Error replies and texts of the wire, exactly as the clients expect them.
namespace dstext {
inline const QString kBadJson = QStringLiteral("Bad json format!");
inline const QString kWrongType = QStringLiteral("wrong message type!");
inline const QString kPracticeNotSaved = QStringLiteral("Can''t save practice in db!");
inline const QString kUserNotSaved = QStringLiteral("Can''t save user info in db!");
inline const QString kRecipeOpen = QStringLiteral("Already has open form about new recipe.");
inline const QString kRecipeAdded = QStringLiteral("new recipe added.");
inline const QString kRecipeCanceled = QStringLiteral("new recipe canceled.");
} // namespace dstext

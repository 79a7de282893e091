#include "server/DServer.h"

#include "accounts/AccountStore.h"
#include "accounts/PasswordHash.h"
#include "accounts/PracticeStore.h"
#include "accounts/UserInfo.h"
#include "common/AppPath.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"
#include "common/Settings.h"
#include "db/Sql.h"
#include "messages/CertificateCache.h"
#include "nomenclatures/Nomenclatures.h"
#include "server/RequestAssembler.h"
#include "services/ErrorHandling.h"
#include "services/ErrorReport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <optional>

namespace {

TDServer* gInstance = nullptr;

// Entries name what happened and where from; request texts never go in (they may carry a password).
void ServerLog(const QString& text)
{
    TryAppendToLog(LogFile(QStringLiteral("Server.log")),
                   LogBlockOpening() + text + QStringLiteral("\r\n") + LogBlockClosing());
}

QString PeerText(const QTcpSocket& socket)
{
    return socket.peerAddress().toString() + u':' + QString::number(socket.peerPort());
}

// The certificate chosen in this run and the environment of the trace switch, without a requester.
TExchangeContext RunExchangeContext()
{
    TExchangeContext context;
    TCertificateInfo certificate{};
    Certificate(certificate);
    context.CertificateNumber = CertificateSerialNumber(certificate);
    context.TestEnvironment = GetTestEnvironment();
    return context;
}

} // namespace

// A connection that never completed a request is closed to make room for a new one only after this long, so that
// a client that connects and writes its request at once always gets to it.
constexpr qint64 kEvictableAfterMs = 250;
// Requests handled in one turn of the event loop: a burst of requests in one read does not hold the user
// interface.
constexpr int kRequestsPerTurn = 16;

// One client connection: assembles its requests and writes their replies. The server closes one by itself only
// to keep its resources bounded: a client that is not allowed (at once), one that never completes a request
// (after the idle time, or sooner when a new connection needs its place), one whose requests would go beyond the
// bound of buffered bytes, and one that does not read its replies.
class TDSConnection : public QObject
{
public:
    TDSConnection(TDServer& server, QTcpSocket* socket)
        : QObject(&server), fServer(server), fSocket(socket), fAssembler(server.Options().maxRequestBytes)
    {
        fSocket->setParent(this);
        fOpened.start();
        fTimer.setSingleShot(true);
        fTimer.setInterval(server.Options().requestTimeoutMs);
        fIdleTimer.setSingleShot(true);
        fIdleTimer.setInterval(server.Options().idleTimeoutMs);
        connect(fSocket, &QTcpSocket::readyRead, this, &TDSConnection::OnReadyRead);
        connect(fSocket, &QTcpSocket::disconnected, this, &TDSConnection::OnDisconnected);
        connect(&fTimer, &QTimer::timeout, this, &TDSConnection::OnTimeout);
        connect(&fIdleTimer, &QTimer::timeout, this, &TDSConnection::OnIdle);
        fIdleTimer.start();
    }
    ~TDSConnection() override { SetBuffered(0); }

    void Abort()
    {
        fQueue.clear();
        fQueuedBytes = 0;
        fAssembler.Reset();
        UpdateBuffered();
        fSocket->abort();
        Gone();
    }
    bool IsOpen() const { return !fGone; }
    // May be closed to make room: it never completed a request, has nothing being handled and had its time to
    // write one.
    bool IsEvictable() const
    {
        return !fGone && !fServed && fDepth == 0 && fQueue.empty() && fOpened.elapsed() >= kEvictableAfterMs;
    }
    qint64 Age() const { return fOpened.elapsed(); }
    QString Peer() const { return PeerText(*fSocket); }

private:
    void OnReadyRead()
    {
        if (fGone)
            return;
        const std::vector<TRequestAssembler::TValue> values = fAssembler.Feed(fSocket->readAll());
        // Each request has its own time limit, counted from its first byte.
        if (!values.empty() || !fAssembler.InValue())
            fTimer.stop();
        if (fAssembler.InValue() && !fTimer.isActive())
            fTimer.start();
        for (const TRequestAssembler::TValue& value : values) {
            if (value.tooLarge)
                ServerLog(QStringLiteral("A request from %1 exceeds %2 bytes and was dropped.")
                              .arg(Peer())
                              .arg(fServer.Options().maxRequestBytes));
            fQueue.push_back(value);
            fQueuedBytes += value.bytes.size();
            fServed = true;
            fIdleTimer.stop();
        }
        if (UpdateBuffered() > fServer.Options().maxBufferedBytes) {
            ServerLog(QStringLiteral("Closed the connection from %1: the requests held for all clients would exceed "
                                     "%2 bytes.")
                          .arg(Peer())
                          .arg(fServer.Options().maxBufferedBytes));
            Abort();
            return;
        }
        PostDrain();
    }

    // Handled after this slot has returned: the socket does not emit readyRead again while one of its readyRead
    // slots runs, and a handler that keeps the editor open would otherwise deafen the connection.
    void PostDrain()
    {
        if (fQueue.empty() || fDrainPosted)
            return;
        fDrainPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                fDrainPosted = false;
                Drain();
            },
            Qt::QueuedConnection);
    }

    void OnTimeout()
    {
        const bool reported = fAssembler.Reported();
        fAssembler.Reset();
        UpdateBuffered();
        if (reported || fGone)
            return;
        ServerLog(QStringLiteral("A request from %1 did not arrive complete within %2 ms and was dropped.")
                      .arg(Peer())
                      .arg(fServer.Options().requestTimeoutMs));
        fQueue.push_back(TRequestAssembler::TValue{{}, true});
        Drain();
    }

    void OnIdle()
    {
        if (fServed || fGone)
            return;
        ServerLog(QStringLiteral("Closed the connection from %1: no complete request within %2 ms.")
                      .arg(Peer())
                      .arg(fServer.Options().idleTimeoutMs));
        Abort();
    }

    void OnDisconnected() { Gone(); }

    void Gone()
    {
        if (fGone)
            return;
        fGone = true;
        fTimer.stop();
        fIdleTimer.stop();
        if (fDepth == 0)
            deleteLater();
    }

    // Handles the queued requests in their order of arrival, a few per turn. A handler may run a nested event
    // loop (the editor): requests arriving meanwhile, on this connection too, are handled then, and the depth
    // counters keep this connection and the server alive until the outermost handling has returned.
    void Drain()
    {
        TDServer& server = fServer;
        server.EnterRequest();
        ++fDepth;
        for (int handled = 0; !fQueue.empty() && handled < kRequestsPerTurn; ++handled) {
            const TRequestAssembler::TValue value = std::move(fQueue.front());
            fQueue.pop_front();
            fQueuedBytes -= value.bytes.size();
            UpdateBuffered();
            const QString reply =
                value.tooLarge ? MakeAnswer(dsmt_Cancel, dstext::kBadJson) : server.ProcessRequest(value.bytes);
            if (reply.isEmpty() || fGone || fSocket->state() != QAbstractSocket::ConnectedState)
                continue;
            fSocket->write(server.Codec().Encode(reply));
            // Replies pile up only for a client that writes requests and never reads what comes back.
            if (fSocket->bytesToWrite() > server.Options().maxRequestBytes) {
                ServerLog(QStringLiteral("Closed the connection from %1: it does not read its replies.").arg(Peer()));
                Abort();
            }
        }
        PostDrain();
        if (--fDepth == 0 && fGone)
            deleteLater();
        server.LeaveRequest();
    }

    // Counts what this connection holds (the incomplete request and those waiting) into the server's total;
    // answers the new total.
    qsizetype UpdateBuffered() { return SetBuffered(fAssembler.Buffered() + fQueuedBytes); }
    qsizetype SetBuffered(qsizetype held)
    {
        fServer.fBufferedBytes += held - fBuffered;
        fBuffered = held;
        return fServer.fBufferedBytes;
    }

    TDServer& fServer;
    QTcpSocket* fSocket;
    TRequestAssembler fAssembler;
    QTimer fTimer;
    QTimer fIdleTimer;
    QElapsedTimer fOpened;
    std::deque<TRequestAssembler::TValue> fQueue;
    qsizetype fQueuedBytes = 0;
    qsizetype fBuffered = 0;
    int fDepth = 0;
    bool fGone = false;
    bool fServed = false;
    bool fDrainPosted = false;
};

TDServer::TDServer() = default;

TDServer::~TDServer()
{
    // Before the members they count into go.
    for (const QPointer<QObject>& connection : fConnections)
        delete connection.data();
    if (gInstance == this)
        gInstance = nullptr;
}

TDServer& TDServer::GetInstance()
{
    if (!gInstance)
        gInstance = new TDServer();
    return *gInstance;
}

bool TDServer::Exists()
{
    return gInstance != nullptr;
}

void TDServer::InstanceFree()
{
    TDServer* server = gInstance;
    if (!server)
        return;
    gInstance = nullptr;
    server->CloseConnections();
    if (server->fServer)
        server->fServer->close();
    if (server->fDepth > 0)
        server->fFreePending = true;
    else
        delete server;
}

bool TDServer::ActivateServerMode(IServerHost* host)
{
    TDServer& server = GetInstance();
    server.SetHost(host);
    if (server.StartListening(ReadServerOptions()))
        return true;
    // As without a server at all: nothing listens and nothing is left behind.
    InstanceFree();
    return false;
}

void TDServer::DeactivateServerMode()
{
    InstanceFree();
}

void TDServer::LeaveRequest()
{
    // Deferred: the connection that handled the request is still on the stack.
    if (--fDepth == 0 && fFreePending)
        deleteLater();
}

bool TDServer::StartListening(const TServerOptions& options)
{
    if (fServer)
        fServer->close();
    fOptions = options;
    fCodec = TWireCodec(options.encoding);
    if (!fCodec.IsUsable()) {
        ServerLog(QStringLiteral("The integration server does not start: the code page \"%1\" is not usable.")
                      .arg(options.encoding));
        return false;
    }
    if (!fServer) {
        fServer = new QTcpServer(this);
        connect(fServer, &QTcpServer::newConnection, this, &TDServer::AcceptConnections);
    }
    if (!fServer->listen(options.address, static_cast<quint16>(options.port))) {
        ServerLog(QStringLiteral("The integration server cannot listen on %1:%2: %3")
                      .arg(options.address.toString())
                      .arg(options.port)
                      .arg(fServer->errorString()));
        return false;
    }
    ServerLog(QStringLiteral("The integration server listens on %1:%2.")
                  .arg(fServer->serverAddress().toString())
                  .arg(fServer->serverPort()));
    return true;
}

quint16 TDServer::ServerPort() const
{
    return fServer ? fServer->serverPort() : 0;
}

void TDServer::AcceptConnections()
{
    while (QTcpSocket* socket = fServer->nextPendingConnection()) {
        if (!IsClientAllowed(fOptions.address, socket->peerAddress(), fOptions.allowedClients)) {
            ServerLog(
                QStringLiteral("Refused a connection from %1: not among the allowed clients.").arg(PeerText(*socket)));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        fConnections.erase(std::remove_if(fConnections.begin(), fConnections.end(),
                                          [](const QPointer<QObject>& c) {
                                              return c.isNull() || !static_cast<TDSConnection*>(c.data())->IsOpen();
                                          }),
                           fConnections.end());
        if (static_cast<int>(fConnections.size()) >= fOptions.maxConnections && !MakeRoom()) {
            LogRefusal(PeerText(*socket));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        fConnections.emplace_back(new TDSConnection(*this, socket));
    }
}

bool TDServer::MakeRoom()
{
    TDSConnection* oldest = nullptr;
    for (const QPointer<QObject>& c : fConnections) {
        auto* connection = static_cast<TDSConnection*>(c.data());
        if (connection && connection->IsEvictable() && (!oldest || connection->Age() > oldest->Age()))
            oldest = connection;
    }
    if (!oldest)
        return false;
    ServerLog(QStringLiteral("Closed the connection from %1 to make room: no complete request in %2 ms.")
                  .arg(oldest->Peer())
                  .arg(oldest->Age()));
    oldest->Abort();
    fConnections.erase(std::remove(fConnections.begin(), fConnections.end(), QPointer<QObject>(oldest)),
                       fConnections.end());
    return true;
}

void TDServer::LogRefusal(const QString& peer)
{
    // A flood of connections is logged once a second, with the count of those refused in between.
    if (fRefusalLogged.isValid() && fRefusalLogged.elapsed() < 1000) {
        ++fRefusedUnlogged;
        return;
    }
    QString text = QStringLiteral("Refused a connection from %1: %2 connections are open already.")
                       .arg(peer)
                       .arg(fOptions.maxConnections);
    if (fRefusedUnlogged > 0)
        text += QStringLiteral(" %1 more were refused since the last entry.").arg(fRefusedUnlogged);
    ServerLog(text);
    fRefusedUnlogged = 0;
    fRefusalLogged.start();
}

void TDServer::CloseConnections()
{
    for (const QPointer<QObject>& connection : fConnections)
        if (connection)
            static_cast<TDSConnection*>(connection.data())->Abort();
}

QString TDServer::ProcessRequest(const QByteArray& bytes)
{
    const std::optional<QString> text = fCodec.Decode(bytes);
    if (!text) {
        ServerLog(QStringLiteral("A request holds bytes that are no text in %1.").arg(fCodec.Name()));
        return MakeAnswer(dsmt_Cancel, dstext::kBadJson);
    }
    return ProcessMessage(*text);
}

QString TDServer::ProcessMessage(const QString& text)
{
    TDSMessage message;
    try {
        message.LoadFromJSON(text);
    } catch (const EDSBadJson&) {
        return MakeAnswer(dsmt_Cancel, dstext::kBadJson);
    } catch (const EError& e) {
        ServerLog(e.Message());
        ReportHandlerError(e.Message(), TechnicalDataOf(e, QStringLiteral("TDServer")));
        return {};
    }
    // Every error of a handler ends here: logged and reported, no reply, the connection stays open.
    try {
        switch (message.messageType()) {
        case dsmt_Practice:
        case dsmt_UserLogin:
            // The editor that is open saves its prescription for the doctor it was opened for: a request that
            // would change the practice or the doctor under it is refused until it closes.
            if (fHasOpenNewRecipe) {
                ServerLog(QStringLiteral("Refused %1 while the prescription editor is open.")
                              .arg(DSMessageTypeName(message.messageType())));
                return MakeAnswer(dsmt_Cancel, dstext::kRecipeOpen);
            }
            return message.messageType() == dsmt_Practice ? ProcessPractice(*message.ParamsAs<TPracticeParams>())
                                                          : ProcessUserLogin(*message.ParamsAs<TUserInfoParams>());
        case dsmt_AddRecipe:
            return ProcessAddRecipe(message.ParamsAs<TAddRecipeMessageParams>()->data);
        case dsmt_CheckRecipeStatus:
            return {};
        default:
            return MakeAnswer(dsmt_Cancel, dstext::kWrongType);
        }
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("Handling %1 failed: %2")
                                 .arg(DSMessageTypeName(message.messageType()), QString::fromUtf8(e.what()));
        ServerLog(text);
        ReportHandlerError(text, TechnicalDataOf(e, QStringLiteral("TDServer")));
        return {};
    }
}

void TDServer::ReportHandlerError(const QString& message, const QString& technicalData)
{
    // Queued for the error-report service and never shown: in server mode nobody is there to close a window, and
    // the program goes on serving. The same error again is reported once, as the error handler does.
    const QString fullText = message + QStringLiteral("\r\n") + technicalData;
    if (fullText == fLastReported)
        return;
    fLastReported = fullText;
    try {
        TErravoServiceZorvik::Instance().QueueText(message, technicalData);
    } catch (const std::exception& e) {
        ServerLog(QStringLiteral("The error could not be queued for the report: %1").arg(QString::fromUtf8(e.what())));
    }
}

QString TDServer::ProcessPractice(const TPracticeParams& params)
{
    fActivePracticeID = FindPracticeId(params.practice);
    if (fActivePracticeID != 0)
        return MakeAnswer(dsmt_Ask);

    QString name = params.name;
    if (name.isEmpty()) {
        // The national system is asked with the sender values of a request made while no doctor is logged in, in
        // the request's own context: the session of the logged-in doctor is not touched, so a login handled while this
        // exchange waits keeps exactly what it set.
        TExchangeContext context = fContextSource ? fContextSource() : RunExchangeContext();
        context.Requester = TRequesterInfo{};
        context.Requester.Sender = QStringLiteral("1");
        context.Requester.UIN = QStringLiteral("0000000000");
        name = RequestToMedicalPractice(params.practice, context);
    }
    fActivePracticeID = AddPractice(params.practice, params.practiceUic, name);
    return fActivePracticeID != 0 ? MakeAnswer(dsmt_Ask) : MakeAnswer(dsmt_Cancel, dstext::kPracticeNotSaved);
}

QString TDServer::ProcessUserLogin(const TUserInfoParams& params)
{
    // The same check as the login window's: the login without regard to letter case, the password verified.
    std::optional<TUserInfo> account = Authenticate(params.login, params.pass, TLoginEntry::Server);
    fActiveUserID = account ? account->ID : 0;
    if (!account) {
        // An existing account is never updated from a request: a known login with another password is a new
        // account.
        fActiveUserID = CreateAccount(TNewAccount{.Login = params.login,
                                                  .StoredPassword = HashPassword(params.pass),
                                                  .FullName = params.fullName,
                                                  .UIN = params.uin,
                                                  .Phone = params.phone,
                                                  .Speciality = params.specilaity,
                                                  .rhif = params.rhif,
                                                  .rhifRegion = params.rhifRegion,
                                                  .nhifCode = ReadNhifSpecInfo(params.specilaity).second,
                                                  .PracticeID = fActivePracticeID,
                                                  // The login window takes it once an administrator activates it.
                                                  .Active = kAwaitingActivation});
        if (fActiveUserID == 0)
            return MakeAnswer(dsmt_Cancel, dstext::kUserNotSaved);
        account = Authenticate(params.login, params.pass, TLoginEntry::Server);
        if (!account || account->ID != fActiveUserID)
            return MakeAnswer(dsmt_Cancel, dstext::kUserNotSaved);
    }
    if (fHost)
        fHost->RemoteLogin(std::move(*account));
    return MakeAnswer(dsmt_Ask);
}

QString TDServer::ProcessAddRecipe(const TAddRecipeParams& params)
{
    if (fHasOpenNewRecipe)
        return MakeAnswer(dsmt_Cancel, dstext::kRecipeOpen);
    if (!fHost)
        throw EError(QStringLiteral("No main window is there to open the prescription editor."));
    fHasOpenNewRecipe = true;
    bool saved = false;
    try {
        saved = fHost->DSAddRecipe(params);
    } catch (...) {
        fHasOpenNewRecipe = false;
        throw;
    }
    fHasOpenNewRecipe = false;
    return MakeAnswer(dsmt_Ask, saved ? dstext::kRecipeAdded : dstext::kRecipeCanceled);
}

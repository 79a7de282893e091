/*
 * Loads the messages library on demand, passes it the installation's texts as a C record, and
 * turns its callbacks into queued events for a window. It also reads and marks rows of the
 * messages tables. Start always unloads first, then resolves StopWalker plus RunWalker
 * (stand-alone) or CheckForNewMessage, and leaves nothing loaded if any of them is missing. In
 * stand-alone mode the library keeps running and posts through PostFromLibrary to the relay, which
 * forwards each message to fWindow. Otherwise one check runs, the library is unloaded, and a
 * positive answer becomes a kWmNoticorNewMessages post with LParam 1.
 */
#include "services/Noticor.h"

#include "accounts/UserSession.h"
#include "common/AppPath.h"
#include "common/MachineId.h"
#include "db/FBDatabase.h"
#include "db/Sql.h"

#include <QCoreApplication>

namespace {

// Null until the first GetInstance and again after FreeInstance.
TNoticor* gInstance = nullptr;

// The library's record of the installation: eight UTF-8 texts in this order.
struct TNoticorParamsC
{
    // Each pointer refers to a buffer in Start's local texts array, so it is valid only until
    // Start returns.
    const char* dbPath;
    const char* machineID;
    const char* practice;
    const char* uin;
    const char* currentUser;
    const char* speciality;
    const char* softwareID;
    const char* location;
};

// The library is given this object, never a window. It re-posts each event to the window the
// binding holds by reference, so a window replaced by RunNoticor is picked up at delivery time.
class TNoticorRelay : public QObject
{
public:
    explicit TNoticorRelay(QPointer<QObject>& window) : fWindow(window) {}

    bool event(QEvent* event) override
    {
        if (event->type() != TWindowMessageEvent::EventType())
            return QObject::event(event);
        const auto* message = static_cast<TWindowMessageEvent*>(event);
        // The QPointer becomes null once the window is destroyed, so a message arriving after that
        // is dropped.
        if (fWindow)
            PostWindowMessage(fWindow, message->Message, message->WParam, message->LParam);
        return true;
    }

private:
    // Refers to TNoticor::fWindow; this is valid because the binding owns the relay through
    // fRelay.
    QPointer<QObject>& fWindow;
};

} // namespace

TWindowMessageEvent::TWindowMessageEvent(unsigned message, quintptr wParam, qintptr lParam)
    : QEvent(EventType()), Message(message), WParam(wParam), LParam(lParam)
{
}

QEvent::Type TWindowMessageEvent::EventType()
{
    // Registered once, on first use, so every event of this kind shares one type number.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void PostWindowMessage(QObject* window, unsigned message, quintptr wParam, qintptr lParam)
{
    // postEvent takes ownership of the event and delivers it on the window's thread; a null window
    // gets nothing.
    if (window)
        QCoreApplication::postEvent(window, new TWindowMessageEvent(message, wParam, lParam));
}

bool TWindowMessageReceiver::event(QEvent* event)
{
    if (event->type() != TWindowMessageEvent::EventType())
        return QObject::event(event);
    // Without a handler the event is still consumed.
    if (fHandler)
        fHandler(*static_cast<TWindowMessageEvent*>(event));
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// The binding

TNoticor::TNoticor() : fRelay(std::make_unique<TNoticorRelay>(fWindow))
{
}

TNoticor::~TNoticor()
{
    // Runs before the members are destroyed, so the walker is stopped while fRelay still exists.
    Unload();
}

TNoticor* TNoticor::GetInstance()
{
    if (!gInstance)
        gInstance = new TNoticor();
    return gInstance;
}

bool TNoticor::HasInstance()
{
    return gInstance != nullptr;
}

void TNoticor::FreeInstance()
{
    // The destructor stops and unloads the library before the pointer is cleared.
    delete gInstance;
    gInstance = nullptr;
}

TNoticorParams TNoticor::ReadParams()
{
    const TUserInfo& user = ActiveSession().User();
    TNoticorParams params;
    params.dbPath = DefaultConnectParams().Database;
    params.machineID = GetUniqueID();
    params.practice = user.Practice;
    params.uin = user.UIN;
    params.currentUser = user.Name;
    params.speciality = user.Speciality;
    params.softwareID = QStringLiteral("P");
    // The two texts are joined with no separator between them.
    params.location = user.rhif + user.rhifRegion;
    return params;
}

void TNoticor::RunNoticor(QObject* window, const TNoticorParams* params, unsigned workTimeInSec)
{
    // A null window or params keeps the earlier ones, so a restart can change the interval alone.
    if (window)
        fWindow = window;
    if (params)
        fParams = *params;
    fWorkTimeInSec = workTimeInSec;
    Start();
}

void TNoticor::ChangeWorkMode(bool standAlone)
{
    // The same mode does nothing, not even a restart.
    if (standAlone == fStandAlone)
        return;
    if (!standAlone)
        Unload();
    fStandAlone = standAlone;
    // Start unloads whatever is loaded; in the other mode it runs one check at once.
    Start();
}

void TNoticor::PostFromLibrary(void* window, unsigned message, quintptr wParam, qintptr lParam)
{
    // Runs on the library's thread; the pointer is the relay passed to RunWalker, so the event is
    // queued to the relay's thread.
    PostWindowMessage(static_cast<QObject*>(window), message, wParam, lParam);
}

void TNoticor::Start()
{
    // Stops any earlier walker and drops old entry points before loading again.
    Unload();
    fLibrary.setFileName(AppFile(QStringLiteral("system/libNoticor.so")));
    if (!fLibrary.load())
        return;
    fStopWalker = reinterpret_cast<TStopWalker>(fLibrary.resolve("StopWalker"));
    if (fStandAlone)
        fRunWalker = reinterpret_cast<TRunWalker>(fLibrary.resolve("RunWalker"));
    else
        fCheckForNewMessage = reinterpret_cast<TCheckForNewMessage>(fLibrary.resolve("CheckForNewMessage"));
    // StopWalker is required in both modes, together with the entry point of the current mode.
    if (!fStopWalker || (fStandAlone ? !fRunWalker : !fCheckForNewMessage)) {
        Unload();
        return;
    }
    const QByteArray texts[] = {fParams.dbPath.toUtf8(),     fParams.machineID.toUtf8(),   fParams.practice.toUtf8(),
                                fParams.uin.toUtf8(),        fParams.currentUser.toUtf8(), fParams.speciality.toUtf8(),
                                fParams.softwareID.toUtf8(), fParams.location.toUtf8()};
    const TNoticorParamsC params{texts[0].constData(), texts[1].constData(), texts[2].constData(),
                                 texts[3].constData(), texts[4].constData(), texts[5].constData(),
                                 texts[6].constData(), texts[7].constData()};
    if (fStandAlone) {
        // fRunning is true only when RunWalker reports success; on failure nothing stays loaded.
        fRunning = fRunWalker(&TNoticor::PostFromLibrary, fRelay.get(), &params, fWorkTimeInSec);
        if (!fRunning)
            Unload();
        return;
    }
    const bool found = fCheckForNewMessage(&params);
    // In check mode the library is unloaded at once, so Running stays false.
    Unload();
    if (found)
        PostWindowMessage(fWindow, kWmNoticorNewMessages, 0, 1);
}

void TNoticor::Unload()
{
    // StopWalker waits for the library's thread, so no callback reaches the relay after it returns.
    if (fStopWalker && fLibrary.isLoaded())
        fStopWalker();
    // Cleared so that Start's checks and a second Unload never call into an unloaded library.
    fRunWalker = nullptr;
    fStopWalker = nullptr;
    fCheckForNewMessage = nullptr;
    fRunning = false;
    if (fLibrary.isLoaded())
        fLibrary.unload();
}

// ---------------------------------------------------------------------------------------------------------------
// The messages tables

std::vector<TNoticorRecord> ReadNoticorMessages(int userId, int typeFilter, int readFilter)
{
    // Rows come in the procedure's RN order.
    auto query = OpenQuery(QStringLiteral("SELECT ID, SERVER_TIME, TOPIC, MESSAGE, READED, MESSAGE_TYPE, PARENT_ID "
                                          "FROM \"sp_ReadNoticorMessages\"(:USER_ID, :TYPE_FILTER, :READ_FILTER) "
                                          "ORDER BY RN"),
                           TParamList{{QStringLiteral("USER_ID"), userId},
                                      {QStringLiteral("TYPE_FILTER"), typeFilter},
                                      {QStringLiteral("READ_FILTER"), readFilter}});
    std::vector<TNoticorRecord> records;
    for (; !query->Eof(); query->Next()) {
        TNoticorRecord r;
        r.ID = query->Field(0).toInt();
        r.ServerTime = query->Field(1).toDateTime();
        r.Topic = query->Field(2).toString();
        r.Message = query->Field(3).toString();
        r.Readed = query->Field(4).toInt();
        r.MessageType = query->Field(5).toInt();
        r.ParentID = query->Field(6).toInt();
        records.push_back(std::move(r));
    }
    // Release is reached only after the loop reads every row.
    query->Release();
    return records;
}

int CountUnreadNoticorMessages(int userId)
{
    // A message counts as read when a NOTICOR_USERS row pairs it with the user. For example, 5
    // messages with 2 such rows give 3.
    return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM NOTICOR N WHERE NOT EXISTS (SELECT 1 FROM "
                                         "NOTICOR_USERS U WHERE U.NOTICOR_ID = N.ID AND U.USER_ID = :USER_ID)"),
                          TParamList{{QStringLiteral("USER_ID"), userId}})
        .toInt();
}

void MarkNoticorMessageRead(int messageId, int userId)
{
    // MATCHING makes a repeated call update the existing pair instead of adding a second row.
    ExecQuery(QStringLiteral("UPDATE OR INSERT INTO NOTICOR_USERS (NOTICOR_ID, USER_ID) VALUES (:NOTICOR_ID, "
                             ":USER_ID) MATCHING (NOTICOR_ID, USER_ID)"),
              TParamList{{QStringLiteral("NOTICOR_ID"), messageId}, {QStringLiteral("USER_ID"), userId}});
}

QString NewNoticorMessagesText(int count)
{
    // Only 1 takes the singular; every other count, including 0, uses the number, for example 3
    // gives "Имате 3 нови съобщения.".
    return count == 1 ? QStringLiteral("Имате едно ново съобщение.")
                      : QStringLiteral("Имате %1 нови съобщения.").arg(count);
}

QString UnreadNoticorMessagesText(int count)
{
    // Zero or a negative count gives the "no unread messages" text.
    if (count <= 0)
        return QStringLiteral("Нямате непрочетени съобщения.");
    return count == 1 ? QStringLiteral("Имате едно непрочетено съобщение.")
                      : QStringLiteral("Имате %1 непрочетени съобщения.").arg(count);
}

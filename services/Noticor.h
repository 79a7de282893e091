#pragma once

// The binding to the maker's messages library (system/libNoticor.so), which fetches notices into NOTICOR in the
// background, and the statements on the messages tables that the notification window and the viewer use.
//
// The library tells of new notices the way a window message would: it calls back from its own thread, and the
// binding queues a TWindowMessageEvent (message 0x0A5C, the count in LParam) onto the receiving window's thread.
// The viewer is opened the same way with 0x0A5D. A missing library or entry point leaves the service silently
// absent.

#include <QDateTime>
#include <QEvent>
#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The library posts it with the number of new messages; the main window shows the new-messages notification.
inline constexpr unsigned kWmNoticorNewMessages = 0x0A5C;
// Opens the messages viewer when it is not open already.
inline constexpr unsigned kWmNoticorOpenViewer = 0x0A5D;

// What a window message carries, delivered as an event to the receiving object on that object's thread.
class TWindowMessageEvent : public QEvent
{
public:
    TWindowMessageEvent(unsigned message, quintptr wParam, qintptr lParam);
    static QEvent::Type EventType();

    unsigned Message;
    quintptr WParam;
    qintptr LParam;
};

// Queues the message for `window` (safe from any thread; dropped when the window is gone before delivery).
void PostWindowMessage(QObject* window, unsigned message, quintptr wParam = 0, qintptr lParam = 0);

// A window's message handler: an object of the receiving thread that hands each TWindowMessageEvent to `handler`.
class TWindowMessageReceiver : public QObject
{
    Q_OBJECT

public:
    using THandler = std::function<void(const TWindowMessageEvent& message)>;
    TWindowMessageReceiver(QObject* parent, THandler handler) : QObject(parent), fHandler(std::move(handler)) {}
    bool event(QEvent* event) override;

private:
    THandler fHandler;
};

// The description of the installation handed to the library.
struct TNoticorParams
{
    QString dbPath;
    QString machineID;
    QString practice;
    QString uin;
    QString currentUser;
    QString speciality;
    QString softwareID;
    QString location;
};

class TNoticor
{
public:
    static TNoticor* GetInstance();
    static bool HasInstance();
    // Stops the library, unloads it and destroys the binding.
    static void FreeInstance();

    // The parameters of the logged-in user and the shared connection's database.
    static TNoticorParams ReadParams();

    // Stores the window (when not null), the parameters (when given) and the interval, then (re)starts the
    // library. A library that cannot be loaded, or lacks an entry point, leaves nothing running.
    void RunNoticor(QObject* window, const TNoticorParams* params, unsigned workTimeInSec);
    // Switches the mode; a running library is stopped first and started again in the new mode.
    void ChangeWorkMode(bool standAlone);

    bool StandAlone() const { return fStandAlone; }
    unsigned WorkTimeInSec() const { return fWorkTimeInSec; }
    const TNoticorParams& Params() const { return fParams; }
    // Whether the library is loaded and its walker started.
    bool Running() const { return fRunning; }

    ~TNoticor();
    TNoticor(const TNoticor&) = delete;
    TNoticor& operator=(const TNoticor&) = delete;

private:
    TNoticor();
    void Start();
    void Unload();
    static void PostFromLibrary(void* window, unsigned message, quintptr wParam, qintptr lParam);

    using TRunWalker = bool (*)(void (*)(void*, unsigned, quintptr, qintptr), void*, const void*, unsigned);
    using TStopWalker = bool (*)();
    using TCheckForNewMessage = bool (*)(const void*);

    QLibrary fLibrary;
    TRunWalker fRunWalker = nullptr;
    TStopWalker fStopWalker = nullptr;
    TCheckForNewMessage fCheckForNewMessage = nullptr;
    bool fRunning = false;
    bool fStandAlone = true;
    unsigned fWorkTimeInSec = 3600;
    TNoticorParams fParams;
    QPointer<QObject> fWindow;
    // Lives on the thread that created the binding and forwards the library's messages to fWindow there: the
    // library never holds a pointer to a window that may go away.
    std::unique_ptr<QObject> fRelay;
};

// One row of the viewer.
struct TNoticorRecord
{
    int ID = 0;
    QDateTime ServerTime;
    QString Topic;
    QString Message;
    int Readed = 0;
    int MessageType = 0; // 1 warning, 2 information
    int ParentID = 0;
};

// sp_ReadNoticorMessages for the user: typeFilter 0 all, 1 warnings, 2 information; readFilter -1 all, 0 unread,
// 1 read. In the procedure's order. Database errors are raised.
std::vector<TNoticorRecord> ReadNoticorMessages(int userId, int typeFilter, int readFilter);
// Messages that the user has not read.
int CountUnreadNoticorMessages(int userId);
// Records that the user read the message (once: a second call writes nothing), committed at once.
void MarkNoticorMessageRead(int messageId, int userId);

// "Имате едно ново съобщение." / "Имате %d нови съобщения."
QString NewNoticorMessagesText(int count);
// "Нямате непрочетени съобщения." / "Имате едно непрочетено съобщение." / "Имате %d непрочетени съобщения."
QString UnreadNoticorMessagesText(int count);

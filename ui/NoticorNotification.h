#pragma once

// The sliding pop-up that tells of messages: it rises from the bottom right corner of the active window's screen,
// shows each queued text for a second, fades and goes. Texts queued while it is up are shown in turn without a
// new slide. One window for the process; it also carries the server mode's start notice.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <utility>

class QLabel;

enum TNotifyType
{
    nt_CustomMessage = 0,
    nt_NewMessage = 1,
    nt_UnreadMessages = 2,
};

enum TNotifyAction
{
    na_None = 0,
    na_Move = 1,
    na_Wait = 2,
    na_AlphaBlending = 3,
    na_Close = 4,
};

enum TPosition
{
    ps_Down = 0, // slides up from the bottom edge
    ps_Up = 1,
};

class TNoticorNotification : public QWidget
{
    Q_OBJECT

public:
    // Queues the text of the type: the given text (nt_CustomMessage), the new-messages text for newCount
    // (nt_NewMessage) or the logged-in user's unread-messages text (nt_UnreadMessages), and shows the window. An
    // empty custom text destroys the window instead.
    static void ShowNotification(QWidget* parent, TNotifyType type, const QString& text, TPosition position = ps_Down,
                                 int newCount = 0);
    // Queues a non-empty text with count 0 and shows the window.
    static void ShowSimpleNotification(QWidget* parent, const QString& text, TPosition position = ps_Down);

    static TNoticorNotification* GetInstance(QWidget* parent = nullptr);
    // The window while it exists, else null.
    static TNoticorNotification* Instance();
    static void FreeInstance();

    void AddMessage(const QString& text, int count);

    TNotifyAction Action() const { return fAction; }
    QString MessageText() const;
    QString CountText() const;
    int QueueSize() const { return int(fQueue.size()); }

Q_SIGNALS:
    void ActionChanged(int action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit TNoticorNotification(TPosition position);
    ~TNoticorNotification() override;

    void ShowQueued();
    void Place();
    void ShowFirstQueued();
    void SetAction(TNotifyAction action);
    void Tick();
    void CloseClicked();

    TPosition fPosition;
    TNotifyAction fAction = na_None;
    int fMoveY = 0;
    int fMaxMove = 0;
    int fAlpha = 255;
    std::deque<std::pair<QString, int>> fQueue;
    QTimer fTimer;
    QLabel* fLogo = nullptr;
    QLabel* fMessage = nullptr;
    QLabel* fCloseImage = nullptr;
    QLabel* fCount = nullptr;
};

/*
 * Drives a single frameless, always-on-top tool window that rises from below the bottom edge of
 * the active window's screen, shows queued texts about one second each, fades out and deletes
 * itself. One QTimer runs a small state machine: SetAction stores the state and restarts the timer
 * with that state's interval, and Tick advances it from Move to Wait to AlphaBlending to Close.
 * Texts arriving while the window is up are appended to fQueue and picked up by the Wait and
 * AlphaBlending ticks, so no new slide starts. The static entry points reach the window through
 * gInstance, creating it on demand.
 */
#include "ui/NoticorNotification.h"

#include "accounts/UserSession.h"
#include "services/Noticor.h"
#include "ui/NoticorView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace {

// Fixed window size; the labels' geometry in the constructor is laid out against these numbers.
constexpr int kWidth = 329;
constexpr int kHeight = 52;
constexpr int kMargin = 20;
// The slide moves 2 px every 10 ms: e.g. 112 px between the screen's bottom and the stop line
// takes 56 ticks, about 0.56 s.
constexpr int kMoveStepPx = 2;
constexpr int kMoveMs = 10;
constexpr int kWaitMs = 1000;
// The fade lowers alpha by 4 every 10 ms: 255 reaches 0 after 64 ticks, about 0.64 s.
constexpr int kFadeMs = 10;
constexpr int kFadeStep = 4;

// The one window of the process, or null; cleared by the destructor, by FreeInstance and by the
// close tick, and never by a window other than itself.
TNoticorNotification* gInstance = nullptr;

const QColor kFrame(7, 58, 177);

// An envelope on the maker's blue.
QPixmap LogoImage()
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kFrame);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, 40, 40), 6, 6);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(7, 11, 26, 18));
    p.setPen(QPen(kFrame, 2));
    p.drawLine(QPointF(7, 11), QPointF(20, 22));
    p.drawLine(QPointF(33, 11), QPointF(20, 22));
    return pixmap;
}

// A grey 14 px cross, shown top right as the close control.
QPixmap CloseImage()
{
    QPixmap pixmap(14, 14);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 2));
    p.drawLine(QPointF(3, 3), QPointF(11, 11));
    p.drawLine(QPointF(11, 3), QPointF(3, 11));
    return pixmap;
}

// Platforms without window stacking and opacity (offscreen, minimal) warn on every change: the fade then only
// waits.
bool WindowEffectsSupported()
{
    static const bool supported = [] {
        const QString platform = QGuiApplication::platformName();
        return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    }();
    return supported;
}

// Alpha runs 0 to 255 and maps to the window opacity 0.0 to 1.0; on unsupported platforms nothing
// changes, so the fade steps only pass time.
void SetOpacity(QWidget* window, int alpha)
{
    if (WindowEffectsSupported())
        window->setWindowOpacity(alpha / 255.0);
}

} // namespace

TNoticorNotification::TNoticorNotification(TPosition position) : QWidget(nullptr), fPosition(position)
{
    setObjectName(QStringLiteral("NoticorNotification"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Comes and goes on its own every twenty minutes: it must not take the keyboard from a half-typed field.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kWidth, kHeight);

    fLogo = new QLabel(this);
    fLogo->setObjectName(QStringLiteral("imgLogo"));
    fLogo->setPixmap(LogoImage());
    fLogo->setGeometry(6, 6, 40, 40);
    fLogo->setCursor(Qt::PointingHandCursor);

    // The count sits over the lower part of the 40 px logo, in white bold on its blue; it lets
    // mouse events through so a click on it reaches the logo.
    fCount = new QLabel(this);
    fCount->setObjectName(QStringLiteral("lblCount"));
    fCount->setGeometry(6, 28, 40, 18);
    fCount->setAlignment(Qt::AlignCenter);
    QFont countFont = fCount->font();
    countFont.setBold(true);
    countFont.setPointSizeF(countFont.pointSizeF() * 0.8);
    fCount->setFont(countFont);
    fCount->setStyleSheet(QStringLiteral("color: white;"));
    fCount->setAttribute(Qt::WA_TransparentForMouseEvents);

    fMessage = new QLabel(QStringLiteral("Имате ново съобщение."), this);
    fMessage->setObjectName(QStringLiteral("lblMessage"));
    // The message fills the width between the logo (ending at x 46) and the close cross (starting
    // at kWidth - 20).
    fMessage->setGeometry(52, 4, kWidth - 52 - 26, kHeight - 8);
    fMessage->setAlignment(Qt::AlignCenter);
    fMessage->setWordWrap(true);
    QFont bold = fMessage->font();
    bold.setBold(true);
    fMessage->setFont(bold);
    fMessage->setCursor(Qt::PointingHandCursor);

    fCloseImage = new QLabel(this);
    fCloseImage->setObjectName(QStringLiteral("imgClose"));
    fCloseImage->setPixmap(CloseImage());
    fCloseImage->setGeometry(kWidth - 20, 6, 14, 14);
    fCloseImage->setCursor(Qt::PointingHandCursor);

    // The count label is left out: it never receives mouse events.
    for (QLabel* label : {fLogo, fMessage, fCloseImage})
        label->installEventFilter(this);
    connect(&fTimer, &QTimer::timeout, this, &TNoticorNotification::Tick);
}

TNoticorNotification::~TNoticorNotification()
{
    if (gInstance == this)
        gInstance = nullptr;
}

TNoticorNotification* TNoticorNotification::GetInstance(QWidget*)
{
    // Placed on the screen, not inside the parent: the parent may be minimised or about to close.
    if (!gInstance)
        gInstance = new TNoticorNotification(ps_Down);
    return gInstance;
}

TNoticorNotification* TNoticorNotification::Instance()
{
    return gInstance;
}

void TNoticorNotification::FreeInstance()
{
    // Deletes at once, not deferred; safe to call with no window, as deleting null does nothing.
    delete gInstance;
    gInstance = nullptr;
}

void TNoticorNotification::ShowNotification(QWidget* parent, TNotifyType type, const QString& text, TPosition position,
                                            int newCount)
{
    QString shown = text;
    int count = newCount;
    // Only the custom type keeps the caller's text; the unread type ignores newCount and reads the
    // count from storage; the custom type's count is 0, so it shows no badge.
    switch (type) {
    case nt_NewMessage:
        shown = NewNoticorMessagesText(newCount);
        break;
    case nt_UnreadMessages:
        count = CountUnreadNoticorMessages(ActiveSession().User().ID);
        shown = UnreadNoticorMessagesText(count);
        break;
    case nt_CustomMessage:
        count = 0;
        break;
    }
    // Whatever the type, an empty resulting text removes the existing window instead of showing
    // it.
    if (shown.isEmpty()) {
        FreeInstance();
        return;
    }
    TNoticorNotification* window = GetInstance(parent);
    window->fPosition = position;
    window->AddMessage(shown, count);
}

// Unlike ShowNotification, an empty text is ignored and leaves any window in place.
void TNoticorNotification::ShowSimpleNotification(QWidget* parent, const QString& text, TPosition position)
{
    if (text.isEmpty())
        return;
    TNoticorNotification* window = GetInstance(parent);
    window->fPosition = position;
    window->AddMessage(text, 0);
}

void TNoticorNotification::AddMessage(const QString& text, int count)
{
    fQueue.emplace_back(text, count);
    ShowQueued();
}

QString TNoticorNotification::MessageText() const
{
    return fMessage->text();
}

QString TNoticorNotification::CountText() const
{
    return fCount->text();
}

void TNoticorNotification::ShowQueued()
{
    // A window at rest is placed and starts sliding; one in Move, Wait or AlphaBlending keeps its
    // state, since their ticks take the new text from the queue.
    if (fAction == na_None) {
        Place();
        SetAction(na_Move);
    } else if (fAction == na_Close) {
        // Arrived in the last moment of the fade: the window stays where it is and shows it in turn.
        SetAction(na_Wait);
    }
    show();
    if (WindowEffectsSupported())
        raise();
}

void TNoticorNotification::Place()
{
    // The screen of the active window, else the primary one; with neither the window is not moved
    // and no text is loaded.
    QScreen* screen = nullptr;
    if (QWidget* active = QApplication::activeWindow())
        screen = active->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect monitor = screen->geometry();
    const QRect work = screen->availableGeometry();
    // Rising from below the bottom edge; ps_Up is not used and shares the placement.
    fMoveY = monitor.bottom();
    // The slide stops when the top edge reaches the work area's bottom less the height and margin,
    // e.g. 1039 - 52 - 20 = 967, above any taskbar; the horizontal place uses the full monitor's
    // right edge.
    fMaxMove = work.bottom() - height() - kMargin;
    move(monitor.right() - width() - kMargin, monitor.bottom() + 1);
    ShowFirstQueued();
}

void TNoticorNotification::ShowFirstQueued()
{
    if (fQueue.empty())
        return;
    // The badge is decided by the newest entry but its number comes from the oldest: with [("a",
    // 3), ("b", 0)] "a" is shown with no count. An empty queue leaves the current text.
    const bool counted = fQueue.back().second != 0;
    const auto [text, count] = fQueue.front();
    fQueue.pop_front();
    fMessage->setText(text);
    fCount->setText(counted && count > 0 ? QString::number(count) : QString());
}

void TNoticorNotification::SetAction(TNotifyAction action)
{
    // Every state change restarts the timer; all states but Close reset to full opacity, so a new
    // text during a fade shows at once.
    fTimer.stop();
    fAction = action;
    if (action != na_Close) {
        fAlpha = 255;
        SetOpacity(this, 255);
    }
    switch (action) {
    case na_Move:
        fTimer.start(kMoveMs);
        break;
    case na_Wait:
        fTimer.start(kWaitMs);
        break;
    case na_AlphaBlending:
        fTimer.start(kFadeMs);
        break;
    case na_Close:
        // A zero interval makes the close run from the event loop rather than inside the caller.
        fTimer.start(0);
        break;
    case na_None:
        break;
    }
    Q_EMIT ActionChanged(int(action));
}

void TNoticorNotification::Tick()
{
    switch (fAction) {
    case na_Move:
        // The window may stop up to one step past fMaxMove.
        fMoveY -= kMoveStepPx;
        move(x(), fMoveY);
        if (fMoveY <= fMaxMove)
            SetAction(na_Wait);
        break;
    // The first text was loaded in Place, so each wait tick either shows the next queued text or,
    // with none left, starts the fade.
    case na_Wait:
        if (fQueue.empty())
            SetAction(na_AlphaBlending);
        else
            ShowFirstQueued();
        break;
    case na_AlphaBlending:
        // A text that arrives mid-fade cancels the fade and returns to Wait at full opacity.
        if (!fQueue.empty()) {
            SetAction(na_Wait);
            break;
        }
        fAlpha = std::max(0, fAlpha - kFadeStep);
        SetOpacity(this, fAlpha);
        if (fAlpha == 0)
            SetAction(na_Close);
        break;
    case na_Close:
        // deleteLater, not delete, because this runs in the window's own timer slot.
        fTimer.stop();
        hide();
        if (gInstance == this)
            gInstance = nullptr;
        deleteLater();
        break;
    case na_None:
        fTimer.stop();
        break;
    }
}

void TNoticorNotification::CloseClicked()
{
    // The newest queued text stays visible during the fade and all others are dropped, so the fade
    // is not interrupted by them.
    if (!fQueue.empty()) {
        fMessage->setText(fQueue.back().first);
        fQueue.clear();
    }
    SetAction(na_AlphaBlending);
}

bool TNoticorNotification::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == fCloseImage) {
            CloseClicked();
            return true;
        }
        if (watched == fLogo || watched == fMessage) {
            // A click on the logo or text sends kWmNoticorOpenViewer to the viewer's message
            // target, whose handler opens the viewer unless one is open; the event is consumed.
            PostWindowMessage(TNoticorView::MessageTarget(), kWmNoticorOpenViewer);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TNoticorNotification::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QPen(kFrame, 1));
    // Shrinking by one pixel keeps the right and bottom frame lines inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

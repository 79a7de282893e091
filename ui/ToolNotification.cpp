/*
 * Drives the backup library's progress pop-up through four phases on one timer.
 * HandleNotification(1) places it just below the chosen monitor and starts the slide, Tick raises
 * it until SlideTarget, then it stays, and HandleNotification(0) waits out any slide before
 * fading. UpdateProgress fills the labels and bar while the work runs, and only StartPhase
 * restarts the timer.
 */
#include "ui/ToolNotification.h"

#include "common/FormatSettings.h"
#include "db/FBConnection.h"
#include "ui/Interaction.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <cmath>

TToolNotification::TToolNotification(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("ToolNotification"));
    // Showing it does not take focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(2, 2);
    setGraphicsEffect(shadow);

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));
    fProgressCaption = new QLabel(QStringLiteral("Прогрес "), this);
    QFont bold = fProgressCaption->font();
    bold.setBold(true);
    fProgressCaption->setFont(bold);
    fMode = new QLabel(QStringLiteral("Вид компресия"), this);
    fMode->setObjectName(QStringLiteral("lblMode"));
    fFile = new QLabel(QStringLiteral("Файл"), this);
    fFile->setObjectName(QStringLiteral("lblFile"));
    fPercent = new QLabel(QStringLiteral("0.00 %"), this);
    fPercent->setObjectName(QStringLiteral("lblPercent"));
    fBar = new QProgressBar(this);
    fBar->setRange(0, 100);
    fBar->setValue(0);
    fBar->setTextVisible(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(fProgressCaption, 0, 1);
    layout->addWidget(fMode, 0, 2);
    layout->addWidget(fFile, 1, 1, 1, 2);
    layout->addWidget(fBar, 2, 1);
    layout->addWidget(fPercent, 2, 2);
    // SlideTarget uses this fixed height: on a work area whose bottom row is 1039, the top stops
    // at 1040 - 96 - 80 = 864.
    setFixedSize(340, 96);

    connect(&fTimer, &QTimer::timeout, this, &TToolNotification::Tick);
}

QString TToolNotification::PercentText(double p)
{
    // For 12.5 this gives "12.50 %", which becomes "12,50 %" when the separator is a comma.
    QString text = QString::asprintf("%.2f %%", p);
    return text.replace(u'.', FormatSettings().DecimalSeparator);
}

void TToolNotification::UpdateProgress(double p, const QString& fn, TBRMode md)
{
    fPercent->setText(PercentText(p));
    // The bar takes whole percents only: 99.9 shows 99, 150 shows 100, -3 shows 0.
    fBar->setValue(std::clamp(static_cast<int>(std::floor(p)), 0, 100));
    // The mode and file labels keep their previous text on a zero percent or an empty name.
    if (p > 0)
        fMode->setText(md == md_Restore ? QStringLiteral("Разархивиране") : QStringLiteral("Архивиране"));
    if (!fn.isEmpty())
        fFile->setText(fn);
    QCoreApplication::processEvents();
}

void TToolNotification::HandleNotification(int param)
{
    if (param == 1)
        ShowAndSlide();
    else if (param == 0)
        FinishAndFade();
}

int TToolNotification::SlideTarget() const
{
    return fWorkArea.bottom() + 1 - height() - kBottomGap;
}

void TToolNotification::ShowAndSlide()
{
    // Nobody would see it: the work goes on without the pop-up.
    if (IsUnattended()) {
        AnnounceDialog(objectName());
        return;
    }
    QWidget* active = QApplication::activeWindow();
    QScreen* screen = active && active->screen() ? active->screen() : QGuiApplication::primaryScreen();
    fScreen = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    fWorkArea = screen ? screen->availableGeometry() : fScreen;
    // Starts one pixel below the monitor's bottom edge, out of sight. The x uses the full monitor,
    // while SlideTarget uses the work area, so the pop-up stops above a taskbar.
    move(fScreen.right() + 1 - width() - kRightGap, fScreen.bottom() + 1);
    fPercent->setText(PercentText(0));
    fBar->setValue(0);
    show();
    StartPhase(TPhase::Sliding);
}

void TToolNotification::FinishAndFade()
{
    // The library is done with the database; whatever reconnects next starts afresh.
    TFBConnection::InstanceFree();
    // Lets the slide reach its target before fading, so a quick job still shows the pop-up rising;
    // each wait returns after at most one slide interval.
    while (fPhase == TPhase::Sliding)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, kSlideInterval);
    StartPhase(TPhase::Fading);
}

void TToolNotification::StartPhase(TPhase phase)
{
    // Stopping the timer first keeps only the new phase's timer running, and every visible phase
    // starts fully opaque.
    fTimer.stop();
    fPhase = phase;
    if (phase != TPhase::Hidden)
        SetOpacity(255);
    switch (phase) {
    case TPhase::Sliding:
        fTimer.start(kSlideInterval);
        break;
    case TPhase::Staying:
        fTimer.start(kStayTime);
        break;
    case TPhase::Fading:
        fTimer.start(kFadeInterval);
        break;
    case TPhase::Hidden:
        hide();
        break;
    }
}

void TToolNotification::Tick()
{
    switch (fPhase) {
    case TPhase::Sliding: {
        // std::max stops the last step on the target: at y 865 with target 864 the top becomes
        // 864, not 863, and staying starts.
        const int top = std::max(y() - kSlideStep, SlideTarget());
        move(x(), top);
        if (top <= SlideTarget())
            StartPhase(TPhase::Staying);
        break;
    }
    case TPhase::Staying:
        StartPhase(TPhase::Fading);
        break;
    case TPhase::Fading:
        // Going down from 255 in steps of 4, the opacity reaches 0 on the 64th tick, about 2.6 s
        // at 40 ms per tick.
        SetOpacity(fOpacity - kFadeStep);
        if (fOpacity <= 0)
            StartPhase(TPhase::Hidden);
        break;
    case TPhase::Hidden:
        fTimer.stop();
        break;
    }
}

void TToolNotification::SetOpacity(int opacity)
{
    // The last fade step below zero is clamped to 0.
    fOpacity = std::clamp(opacity, 0, 255);
    setWindowOpacity(fOpacity / 255.0);
}

#pragma once

#include "services/BackupRestoreTool.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

// The backup library's progress pop-up: borderless, white, shadowed, on top, in the lower right corner of the
// active window's monitor. It slides up, stays half an hour unless told the work ended, then fades out.
// Every phase runs on one timer: a new phase stops the previous one. Unattended (ui/Interaction.h) it is not shown;
// it announces itself instead.
class TToolNotification : public QWidget, public IBRNotification
{
    Q_OBJECT
public:
    enum class TPhase
    {
        Hidden,
        Sliding,
        Staying,
        Fading
    };

    static constexpr int kSlideStep = 2;      // pixels per tick
    static constexpr int kSlideInterval = 20; // ms
    static constexpr int kBottomGap = 80;     // pixels above the work area's bottom where sliding stops
    static constexpr int kRightGap = 20;      // pixels from the monitor's right edge
    static constexpr int kStayTime = 1800000; // ms
    static constexpr int kFadeStep = 4;       // of 255 per tick
    static constexpr int kFadeInterval = 40;  // ms

    explicit TToolNotification(QWidget* parent = nullptr);

    void UpdateProgress(double p, const QString& fn, TBRMode md) override;
    void HandleNotification(int param) override;

    TPhase Phase() const { return fPhase; }
    int Opacity() const { return fOpacity; }
    // The top edge where sliding ends on the current monitor.
    int SlideTarget() const;

    QLabel* PercentLabel() const { return fPercent; }
    QLabel* ModeLabel() const { return fMode; }
    QLabel* FileLabel() const { return fFile; }
    QProgressBar* Bar() const { return fBar; }

    // The percentage as shown: "%.2f %%" with the program's decimal separator.
    static QString PercentText(double p);

private:
    void ShowAndSlide();
    void FinishAndFade();
    void StartPhase(TPhase phase);
    void Tick();
    void SetOpacity(int opacity);

    QLabel* fProgressCaption;
    QLabel* fMode;
    QLabel* fFile;
    QLabel* fPercent;
    QProgressBar* fBar;
    QTimer fTimer;
    TPhase fPhase = TPhase::Hidden;
    int fOpacity = 255;
    QRect fScreen;
    QRect fWorkArea;
};

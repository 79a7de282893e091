// The backup progress pop-up: its texts for a progress report, and its slide, stay and fade.
#include "ui/ToolNotification.h"

#include "GuiWait.h"
#include "TestSupport.h"
#include "common/FormatSettings.h"

#include <QLabel>
#include <QProgressBar>
#include <QScreen>

namespace {

// Each case sets the decimal separator, reports percentage P, and checks the label and the bar.
// The label rounds to two decimals but the bar drops the fraction, so 99.999 reads "100.00 %" with
// the bar at 99, and 5.004 reads "5.00 %".
TEST(ToolNotificationTest, ProgressTextAndBar)
{
    // The cases below change the shared decimal separator, so the restorer is held for the whole
    // test.
    TFormatSettingsRestorer restore;
    struct TCase
    {
        double P;
        QChar Separator;
        const char* Text;
        int Bar;
    };
    const TCase cases[] = {
        {37.456, u'.', "37.46 %", 37},  {37.456, u',', "37,46 %", 37}, {0, u'.', "0.00 %", 0},
        {99.999, u'.', "100.00 %", 99}, {100, u'.', "100.00 %", 100},  {5.004, u'.', "5.00 %", 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The separator is set before the pop-up is built, so the label is formatted with this
        // case's separator.
        FormatSettings().DecimalSeparator = c.Separator;
        TToolNotification popUp;
        popUp.UpdateProgress(c.P, QString(), md_Backup);
        EXPECT_EQ(popUp.PercentLabel()->text(), QString::fromUtf8(c.Text));
        EXPECT_EQ(popUp.Bar()->value(), c.Bar);
    }
}

// The mode label changes only on a report with progress above 0, and the file label only on a
// non-empty file name. Otherwise each keeps the text it last showed.
TEST(ToolNotificationTest, ModeAndFileLabelsChangeOnlyWithSomethingToShow)
{
    TToolNotification popUp;
    const QString initialMode = popUp.ModeLabel()->text();
    EXPECT_EQ(initialMode, QStringLiteral("Вид компресия"));
    popUp.UpdateProgress(0, QString(), md_Restore);
    EXPECT_EQ(popUp.ModeLabel()->text(), initialMode);
    EXPECT_EQ(popUp.FileLabel()->text(), QStringLiteral("Файл"));

    popUp.UpdateProgress(12.5, QStringLiteral("ZORVIK_P.FDB"), md_Restore);
    EXPECT_EQ(popUp.ModeLabel()->text(), QStringLiteral("Разархивиране"));
    EXPECT_EQ(popUp.FileLabel()->text(), QStringLiteral("ZORVIK_P.FDB"));

    // Progress 0 keeps the mode shown last; an empty file name keeps the file.
    popUp.UpdateProgress(0, QString(), md_Backup);
    EXPECT_EQ(popUp.ModeLabel()->text(), QStringLiteral("Разархивиране"));
    EXPECT_EQ(popUp.FileLabel()->text(), QStringLiteral("ZORVIK_P.FDB"));
    popUp.UpdateProgress(1, QString(), md_Backup);
    EXPECT_EQ(popUp.ModeLabel()->text(), QStringLiteral("Архивиране"));
}

TEST(ToolNotificationTest, SlidesUpStaysAndFadesOnNotice)
{
    TToolNotification popUp;
    popUp.UpdateProgress(50, QString(), md_Backup);
    // A start notice (1) shows the pop-up at its right screen edge below its slide target. It also
    // resets the progress to 0 even though 50 was reported just before.
    popUp.HandleNotification(1);
    EXPECT_TRUE(popUp.isVisible());
    EXPECT_EQ(popUp.Phase(), TToolNotification::TPhase::Sliding);
    EXPECT_EQ(popUp.PercentLabel()->text(), QStringLiteral("0.00 %"));
    EXPECT_EQ(popUp.Bar()->value(), 0);
    EXPECT_GT(popUp.y(), popUp.SlideTarget());
    const QRect screen = popUp.screen()->geometry();
    // QRect::right() is left + width - 1, so right() + 1 is the screen's outer edge. On a
    // 1920-wide screen from 0, a 300-wide pop-up with a 10-pixel gap sits at x = 1610.
    EXPECT_EQ(popUp.x() + popUp.width() + TToolNotification::kRightGap, screen.right() + 1);

    ASSERT_TRUE(
        testsupport::ProcessEventsUntil([&] { return popUp.Phase() == TToolNotification::TPhase::Staying; }, 10000));
    EXPECT_EQ(popUp.y(), popUp.SlideTarget());
    EXPECT_EQ(popUp.Opacity(), 255);

    // A notice of 0 starts the fade. The opacity first drops below 255 and then reaches 0 as the
    // pop-up hides.
    popUp.HandleNotification(0);
    EXPECT_EQ(popUp.Phase(), TToolNotification::TPhase::Fading);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return popUp.Opacity() < 255; }, 5000));
    ASSERT_TRUE(
        testsupport::ProcessEventsUntil([&] { return popUp.Phase() == TToolNotification::TPhase::Hidden; }, 10000));
    EXPECT_FALSE(popUp.isVisible());
    EXPECT_EQ(popUp.Opacity(), 0);

    // A new start shows it again at full opacity.
    popUp.HandleNotification(1);
    EXPECT_EQ(popUp.Opacity(), 255);
    EXPECT_TRUE(popUp.isVisible());
}

} // namespace

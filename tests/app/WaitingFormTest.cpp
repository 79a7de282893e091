/*
 * Checks the waiting window's geometry calculation on its own, then a window built from the
 * shipped animation. The layout cases fix where the picture and label go for given sizes. The form
 * tests check that the real window's label and size match that same calculation, and that a
 * missing picture file still gives a window with its text. Each form from GetWaitingForm is handed
 * back to FreeWaitingForm.
 */
#include "ui/WaitingForm.h"

#include "TestSupport.h"

#include <QLabel>
#include <QMovie>

namespace {

struct LayoutCase
{
    QSize picture;
    QSize label;
    QRect expectedLabel;
    QSize expectedWindow;
};

class WaitingFormLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(WaitingFormLayout, PlacesLabelBesidePictureCentredVertically)
{
    const LayoutCase& c = GetParam();
    const TWaitingFormLayout layout = ComputeWaitingFormLayout(c.picture, c.label);
    EXPECT_EQ(layout.picture, QRect(QPoint(20, 20), c.picture));
    EXPECT_EQ(layout.label, c.expectedLabel);
    EXPECT_EQ(layout.window, c.expectedWindow);
}

// The label's x is 20 + picture width + 10: 20 + 48 + 10 = 78, 20 + 32 + 10 = 62, and 30 with no
// picture. The window is both widths plus 80 by the picture height plus 80, for example 48 + 150 +
// 80 = 278 by 128.
INSTANTIATE_TEST_SUITE_P(Cases, WaitingFormLayout,
                         ::testing::Values(
                             // 48-pixel picture, 13-pixel label: (48 - 13) div 2 + 20 = 37
                             LayoutCase{QSize(48, 48), QSize(150, 13), QRect(78, 37, 150, 13), QSize(278, 128)},
                             // a label taller than the picture rises above it (integer division towards zero)
                             LayoutCase{QSize(32, 10), QSize(40, 15), QRect(62, 18, 40, 15), QSize(152, 90)},
                             // no picture at all
                             LayoutCase{QSize(0, 0), QSize(100, 20), QRect(30, 10, 100, 20), QSize(180, 80)}));

TEST(WaitingForm, ShowsTheShippedAnimationAndText)
{
    const QString gif = testsupport::SourceDir() + QStringLiteral("/resources/images/45.gif");
    TWaitingForm* form = GetWaitingForm(QStringLiteral("Очаква се отговор от Mavu."), gif);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Моля, изчакайте ..."));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(form->Movie()->isValid());
    EXPECT_GT(form->Movie()->frameCount(), 1);
    EXPECT_EQ(form->Movie()->speed(), 300);
    EXPECT_EQ(form->Movie()->state(), QMovie::Running);

    const QSize picture = form->PictureLabel()->size();
    EXPECT_EQ(picture, QSize(48, 48));
    const QRect label = form->TextLabel()->geometry();
    // Comparing with the calculation for the label's own size ties the live window to the tested
    // layout without fixing a text width that depends on the font.
    EXPECT_EQ(label, ComputeWaitingFormLayout(picture, label.size()).label);
    // The picture height, not the label's, sets the window height here, as in the table rows.
    EXPECT_EQ(form->size(), QSize(48 + label.width() + 80, 48 + 80));

    form->show();
    FreeWaitingForm(form);
}

TEST(WaitingForm, MissingPictureStillGivesAUsableWindow)
{
    // An unreadable path leaves the movie invalid, yet a form is still returned and its text is
    // still set.
    TWaitingForm* form = GetWaitingForm(QStringLiteral("Текст"), QStringLiteral("/nonexistent/45.gif"));
    EXPECT_FALSE(form->Movie()->isValid());
    EXPECT_EQ(form->TextLabel()->text(), QStringLiteral("Текст"));
    FreeWaitingForm(form);
}

} // namespace

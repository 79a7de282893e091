// The main window's information line shows "Учебна среда" (label TrainingInfo) exactly when the application
// folder's pSettings.ini carries the training marker [training] enabled=1 that `make run` writes.
#include "TestSession.h"
#include "TestSupport.h"
#include "app/MainWindow.h"

#include <QFile>
#include <QLabel>
#include <QStatusBar>

namespace {

using testsupport::ScopedAppDir;

// Replaces pSettings.ini in the temporary application folder with exactly these bytes, truncating
// any earlier content. A failed open ends only this helper, so the calling test goes on with
// whatever settings the folder already holds.
void WriteSettings(const ScopedAppDir& app, const QByteArray& text)
{
    QFile f(app.File(QStringLiteral("pSettings.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Searches the status bar's descendants by object name. A null result means the window never
// created the training label, and the tests below read that as the line being absent.
QLabel* TrainingLabel(const TMainWindow& window)
{
    return window.statusBar()->findChild<QLabel*>(QStringLiteral("TrainingInfo"));
}

TEST(MainWindowTraining, LabelShownWithTheMarker)
{
    ScopedAppDir app;
    // CRLF line endings, with other sections ahead of [training], check that the marker is found
    // inside a full settings file and not only when it stands alone.
    WriteSettings(app, "[debug]\r\ntrace=0\r\n[endpoints]\r\napiHost=127.0.0.1:40123\r\n[training]\r\nenabled=1\r\n");
    // Asking the free function before building the window keeps a settings-reading failure apart
    // from the window's use of the answer.
    EXPECT_TRUE(IsTrainingSetup());
    testsupport::TTestSession session;
    TMainWindow window(session);
    // The window is shown because isVisible stays false for a widget whose window was never shown.
    window.show();
    QLabel* label = TrainingLabel(window);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Учебна среда"));
    EXPECT_TRUE(label->isVisible());
    // The database facts stay in the line beside it.
    EXPECT_NE(window.statusBar()->findChild<QLabel*>(QStringLiteral("DatabaseInfo")), nullptr);
}

TEST(MainWindowTraining, SectionAndKeyNamesIgnoreCase)
{
    ScopedAppDir app;
    // Capitalised section and key names must still turn the label on.
    WriteSettings(app, "[Training]\nEnabled=1\n");
    testsupport::TTestSession session;
    TMainWindow window(session);
    EXPECT_NE(TrainingLabel(window), nullptr);
}

TEST(MainWindowTraining, NoLabelWithoutTheMarker)
{
    ScopedAppDir app;
    WriteSettings(app, "[debug]\r\ntrace=0\r\n[endpoints]\r\napiHost=nhis.example.invalid\r\n");
    EXPECT_FALSE(IsTrainingSetup());
    testsupport::TTestSession session;
    TMainWindow window(session);
    window.show();
    EXPECT_EQ(TrainingLabel(window), nullptr);
    // Searching the whole window, not just the status bar, rules out the label having been put
    // somewhere else.
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("TrainingInfo")), nullptr);
    EXPECT_NE(window.statusBar()->findChild<QLabel*>(QStringLiteral("DatabaseInfo")), nullptr);
}

TEST(MainWindowTraining, NoLabelWhenTheMarkerIsOff)
{
    ScopedAppDir app;
    // The section and key are present but set to 0, so their presence alone must not create the
    // label.
    WriteSettings(app, "[training]\nenabled=0\n");
    testsupport::TTestSession session;
    TMainWindow window(session);
    EXPECT_EQ(TrainingLabel(window), nullptr);
}

TEST(MainWindowTraining, NoLabelWithoutASettingsFile)
{
    // WriteSettings is never called here, so the folder has no pSettings.ini at all.
    ScopedAppDir app;
    testsupport::TTestSession session;
    TMainWindow window(session);
    EXPECT_EQ(TrainingLabel(window), nullptr);
}

} // namespace

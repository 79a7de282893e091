// What the help command opens: help/zorvik.html of the application folder, handed to the desktop as a local file;
// without the file, the warning and nothing opened. The desktop's browser is replaced by a URL handler that only
// records what it was given.
#include "TestSupport.h"
#include "ui/Help.h"
#include "ui/MessageBox.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QUrl>

namespace {

class TUrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void Open(const QUrl& url) { urls.append(url); }
};

class OpenHelpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TMessageBox::TakeShownTexts();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "Open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    testsupport::ScopedAppDir app;
    TUrlRecorder recorder;
};

TEST_F(OpenHelpTest, OpensTheHtmlGuideOfTheApplicationFolder)
{
    QDir().mkpath(app.File(QStringLiteral("help")));
    QFile page(app.File(QStringLiteral("help/zorvik.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><title>x</title>");
    page.close();

    OpenHelp();

    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.first(), QUrl::fromLocalFile(app.File(QStringLiteral("help/zorvik.html"))));
    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());
}

TEST_F(OpenHelpTest, MissingGuideWarnsAndOpensNothing)
{
    // An old installation may still carry the compiled help; it is not what the program opens.
    QDir().mkpath(app.File(QStringLiteral("help")));
    QFile old(app.File(QStringLiteral("help/zorvik.chm")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("ITSF");
    old.close();

    TMessageBox::SetNextAnswer(QMessageBox::Ok);
    OpenHelp();

    EXPECT_TRUE(recorder.urls.isEmpty());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("Липсва файлът с документацията!")});
}

TEST_F(OpenHelpTest, GuideWithoutABrowserSaysWhereTheFileIs)
{
    QDir().mkpath(app.File(QStringLiteral("help")));
    QFile page(app.File(QStringLiteral("help/zorvik.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><title>x</title>");
    page.close();
    // The offscreen platform has no desktop to hand the file to, as a workstation without a browser.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    TMessageBox::SetNextAnswer(QMessageBox::Ok);
    OpenHelp();

    const QStringList shown = TMessageBox::TakeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Документацията не може да бъде отворена")));
    EXPECT_TRUE(shown.first().contains(app.File(QStringLiteral("help/zorvik.html"))));
}

} // namespace

#include "OpenHelpTest.moc"

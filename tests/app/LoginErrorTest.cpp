// A database failure while logging in goes to the application's error handler: it is reported and shown in the
// error window, not in a plain box, and the attempt does not count. In a program of its own, since the handler ends
// the user-interface loop of the process.
#include "AppFolder.h"
#include "GuiWait.h"
#include "accounts/UserInfo.h"
#include "app/Login.h"
#include "db/FBConnection.h"
#include "services/ErrorReport.h"
#include "ui/ExceptionForm.h"
#include "ui/MessageBox.h"

#include <QFile>
#include <QLineEdit>
#include <QTest>

namespace {

TEST(LoginError, ADatabaseFailureReachesTheErrorWindowAndTheReport)
{
    testsupport::ScopedAppDir app;
    apptest::CreateInstallation(app);
    QFile settings(app.File(QStringLiteral("pSettings.ini")));
    ASSERT_TRUE(settings.open(QIODevice::Append));
    settings.write("\n[endpoints]\nerrorReport=127.0.0.1:1/ErravoService.asmx\n");
    settings.close();
    // The database goes away under the program.
    TFBConnection::InstanceFree();
    ASSERT_TRUE(QFile::remove(app.File(QStringLiteral("data/ZORVIK_P.FDB"))));
    TMessageBox::TakeShownTexts();

    TLoginWindow window;
    window.show();
    window.UserNameEdit()->setText(QStringLiteral("doctor"));
    window.PasswordEdit()->setText(QStringLiteral("secret-password"));
    QString shown;
    testsupport::AnswerWhenShown([](QWidget* w) { return w->objectName() == QLatin1String("ExceptionForm"); },
                                 [&](QWidget* w) {
                                     shown = static_cast<TExceptionForm*>(w)->WholeText();
                                     QTest::keyClick(w, Qt::Key_Escape);
                                 });
    window.Submit();

    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());
    EXPECT_TRUE(shown.contains(QStringLiteral("\r\nТехнически данни: "))) << shown.toStdString();
    EXPECT_TRUE(window.ErrorText().isEmpty()) << "the attempt counted";
    const auto reports = TErravoServiceZorvik::Instance().Messages();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports.front()->MessageText.isEmpty());
    EXPECT_TRUE(shown.startsWith(reports.front()->MessageText));
    EXPECT_FALSE(reports.front()->MessageText.contains(QStringLiteral("secret-password")));
    EXPECT_FALSE(reports.front()->StackTrace.contains(QStringLiteral("secret-password")));

    TErravoServiceZorvik::FreeInstance();
    TExceptionForm::FreeInstance();
    TFBConnection::InstanceFree();
}

} // namespace

// The application-wide error handler with its window on the offscreen platform: what each kind of error shows,
// whether the program goes on or ends (and with which exit code), which errors are reported; the window's text,
// clipboard copy and emergency exit; and the offer of a crash report left by a real crashed process.
#include "ui/ExceptionForm.h"

#include "GuiWait.h"
#include "TestSupport.h"
#include "services/CrashReport.h"
#include "services/ErrorReport.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <functional>

namespace {

using testsupport::AnswerWhenShown;
using testsupport::ProcessEventsUntil;

// The error window is recognised by its object name alone.
bool IsExceptionForm(QWidget* w)
{
    return w->objectName() == QLatin1String("ExceptionForm");
}

void PressKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Waits up to two seconds for the window to become active, so the key goes to it; a timeout is
    // ignored and the key is sent anyway.
    w->activateWindow();
    (void)QTest::qWaitForWindowActive(w, 2000);
    QTest::keyClick(w, key, modifiers);
}

// Runs `work` inside the application's own loop, as the handler runs in the program, and answers the loop's exit
// code: 1 when the handler ended it, 0 when the program went on.
int RunInApplicationLoop(const std::function<void()>& work)
{
    QObject guard; // a timer left when the handler ended the loop must not end the next one
    // The work starts only once the loop runs. The exit with 0 is queued after the work, so an
    // exit the handler already asked for during the work ends the loop first, with 1.
    QTimer::singleShot(0, &guard, [&] {
        work();
        QTimer::singleShot(0, &guard, [] { QCoreApplication::exit(0); });
    });
    return QCoreApplication::exec();
}

class ExceptionHandler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Listening on port 0 lets the system pick a free port; closing it at once leaves nothing
        // listening there.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        const QByteArray port = QByteArray::number(server.serverPort());
        server.close();
        // Reports go nowhere quickly: the port is closed.
        ASSERT_TRUE(testsupport::WriteFileBytes(fApp.File(QStringLiteral("pSettings.ini")),
                                                "[debug]\ntrace=0\n[endpoints]\nerrorReport=127.0.0.1:" + port +
                                                    "/ErravoService.asmx\n"));
        TMessageBox::TakeShownTexts();
    }
    void TearDown() override
    {
        // Both singletons are freed, so each test starts with a new report service and a new
        // window.
        TErravoServiceZorvik::FreeInstance();
        TExceptionForm::FreeInstance();
    }
    // Counts the reports the service holds; tests compare it with a count taken before the action.
    static size_t Reports() { return TErravoServiceZorvik::Instance().Messages().size(); }

    testsupport::ScopedAppDir fApp;
};

TEST_F(ExceptionHandler, TheWindowShowsTheMessageInBoldAndCopiesTheWholeTextWithF1)
{
    const QString message = QStringLiteral("Нещо се обърка");
    const QString tech = QStringLiteral("EError MainWindow\r\n0x1234 Foo (a.cpp:12)");
    TExceptionForm& form = TExceptionForm::Instance();
    QString title, shown, copied;
    bool messageBold = false, technicalBold = true;
    // ShowError returns only once this callback has closed the window, so everything read here can
    // be checked after the call.
    AnswerWhenShown(IsExceptionForm, [&](QWidget* w) {
        auto* f = static_cast<TExceptionForm*>(w);
        title = w->windowTitle();
        shown = f->TextArea()->toPlainText();
        QTextCursor cursor(f->TextArea()->document());
        // Position 2 lies inside the message, and 2 past the start of "Технически" lies inside the
        // technical line, which must not be bold.
        cursor.setPosition(2);
        messageBold = cursor.charFormat().fontWeight() >= QFont::Bold;
        cursor.setPosition(int(shown.indexOf(QStringLiteral("Технически"))) + 2);
        technicalBold = cursor.charFormat().fontWeight() >= QFont::Bold;
        EXPECT_EQ(f->findChild<QPushButton*>(QStringLiteral("HaltButton"))->toolTip(),
                  QStringLiteral("Излиза незабавно от Zorvik"));
        PressKey(w, Qt::Key_F1);
        copied = QApplication::clipboard()->text();
        PressKey(w, Qt::Key_Return);
    });
    form.ShowError(message, tech);

    EXPECT_EQ(title, QStringLiteral("Възникна неочаквана грешка"));
    // The text area shows "\r\n" as a single line break, while the copy keeps "\r\n" as given.
    EXPECT_EQ(shown, QStringLiteral("Нещо се обърка\nТехнически данни: EError MainWindow\n0x1234 Foo (a.cpp:12)"));
    EXPECT_TRUE(messageBold);
    EXPECT_FALSE(technicalBold);
    EXPECT_EQ(copied, message + QStringLiteral("\r\nТехнически данни: ") + tech);
    // Closed: the text is gone, the window stays for the next error.
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.TextArea()->toPlainText().isEmpty());
    EXPECT_TRUE(form.WholeText().isEmpty());
    EXPECT_EQ(&TExceptionForm::Instance(), &form);

    // Without technical data there is no such line; Esc closes as well.
    AnswerWhenShown(IsExceptionForm, [&](QWidget* w) {
        shown = static_cast<TExceptionForm*>(w)->TextArea()->toPlainText();
        PressKey(w, Qt::Key_Escape);
    });
    form.ShowError(QStringLiteral("Само съобщение"), QString());
    EXPECT_EQ(shown, QStringLiteral("Само съобщение"));
}

// One error message, with what the handler must decide, show, report and do to the loop for it.
struct THandlerCase
{
    const char* message;
    TErrorKind kind;
    QStringList boxes;  // message boxes shown
    const char* window; // the bold message of the error window; nullptr: no window
    bool reported;
    int loopExitCode; // 1: the user-interface loop was ended; 0: the program goes on
};

TEST_F(ExceptionHandler, EachKindOfErrorShowsItsTextAndGoesOnOrEnds)
{
    // The date error becomes a friendly box and the JPEG error is dropped silently; both let the
    // program go on. The access violation is reworded, and every reported error ends the loop.
    const THandlerCase cases[] = {
        {"'31.02.2024' IS NOT A VALID DATE",
         TErrorKind::ek_Friendly,
         {QStringLiteral("Невалиднa дата")},
         nullptr,
         false,
         0},
        {"JPEG error #41", TErrorKind::ek_Ignored, {}, nullptr, false, 0},
        {"Access violation at address 00401000 in module 'pZorvik'. Read of address 0000001C",
         TErrorKind::ek_Report,
         {},
         "Забранен достъп до адрес 0000001C.",
         true,
         1},
        {"Нещо непредвидено", TErrorKind::ek_Report, {}, "Нещо непредвидено", true, 1},
    };
    QObject sender;
    // The sender's name follows "EError" in the technical data and starts the report's stack
    // trace.
    sender.setObjectName(QStringLiteral("edtDate"));
    for (const THandlerCase& c : cases) {
        SCOPED_TRACE(c.message);
        const size_t before = Reports();
        QString windowText;
        if (c.window)
            AnswerWhenShown(IsExceptionForm, [&](QWidget* w) {
                windowText = static_cast<TExceptionForm*>(w)->WholeText();
                PressKey(w, Qt::Key_Escape);
            });
        if (!c.boxes.isEmpty())
            TMessageBox::SetNextAnswer(QMessageBox::Ok);
        TErrorDecision decision;
        EXPECT_EQ(RunInApplicationLoop(
                      [&] { decision = TExceptionForm::OnException(&sender, EError(QString::fromUtf8(c.message))); }),
                  c.loopExitCode);

        EXPECT_EQ(int(decision.Kind), int(c.kind));
        EXPECT_EQ(TMessageBox::TakeShownTexts(), c.boxes);
        if (c.window) {
            EXPECT_TRUE(windowText.startsWith(QString::fromUtf8(c.window) +
                                              QStringLiteral("\r\nТехнически данни: EError edtDate\r\n")))
                << windowText.toStdString();
        }
        // ASSERT, so that back() below is read only when a report was really added.
        ASSERT_EQ(Reports(), before + (c.reported ? 1 : 0));
        if (c.reported) {
            const TErravoServiceMessage* report = TErravoServiceZorvik::Instance().Messages().back();
            EXPECT_EQ(report->MessageText, QString::fromUtf8(c.window));
            EXPECT_TRUE(report->StackTrace.startsWith(QStringLiteral("EError edtDate\r\n")));
            EXPECT_EQ(report->ProductName, QStringLiteral("Zorvik P"));
        }
    }
}

TEST_F(ExceptionHandler, TheSameErrorTwiceIsShownAndReportedOnce)
{
    const EError error(QStringLiteral("Повтаряща се грешка"));
    const size_t before = Reports();
    int windows = 0;
    auto closeWindow = [&](QWidget* w) {
        ++windows;
        PressKey(w, Qt::Key_Escape);
    };
    AnswerWhenShown(IsExceptionForm, closeWindow);
    EXPECT_EQ(RunInApplicationLoop([&] {
                  // Straight after the same error, the second call is only marked repeated: no
                  // window, no report.
                  EXPECT_EQ(TExceptionForm::OnException(nullptr, error).Kind, TErrorKind::ek_Report);
                  EXPECT_EQ(TExceptionForm::OnException(nullptr, error).Kind, TErrorKind::ek_Repeated);
              }),
              1);
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(Reports(), before + 1);

    // Another error in between: the first counts again.
    TMessageBox::SetNextAnswer(QMessageBox::Ok);
    // A friendly error in between resets the repeat check; it needs no loop because it opens no
    // window.
    EXPECT_EQ(TExceptionForm::OnException(nullptr, EError(QStringLiteral("x is not a valid time"))).Kind,
              TErrorKind::ek_Friendly);
    AnswerWhenShown(IsExceptionForm, closeWindow);
    EXPECT_EQ(RunInApplicationLoop(
                  [&] { EXPECT_EQ(TExceptionForm::OnException(nullptr, error).Kind, TErrorKind::ek_Report); }),
              1);
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(Reports(), before + 2);
}

using ExceptionHandlerDeathTest = ExceptionHandler;

TEST_F(ExceptionHandlerDeathTest, FatalErrorsEndTheProcessWithTheirCode)
{
    // The threadsafe style runs the death-test child as a new run of the test binary, rather than
    // a fork of this process with its Qt threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::tuple<const char*, int, const char*> cases[] = {
        {"Error writing data to the connection.", 3, "Firebird"},
        {"I/O error for file \"E:\\TEMP\\fb_sort_x1\"", 11, "E: "},
    };
    for (const auto& [message, code, shown] : cases) {
        SCOPED_TRACE(message);
        // Unattended, the message box goes to the standard error stream, where the death test reads it.
        EXPECT_EXIT(
            {
                SetInteraction(TInteraction::ti_Unattended);
                TExceptionForm::OnException(nullptr, EError(QString::fromUtf8(message)));
            },
            ::testing::ExitedWithCode(code), std::string(shown) + ".*: " + std::to_string(code) + "/");
    }
}

TEST_F(ExceptionHandlerDeathTest, CtrlQLeavesAtOnceWithCode18)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AnswerWhenShown(IsExceptionForm, [](QWidget* w) { PressKey(w, Qt::Key_Q, Qt::ControlModifier); });
            TExceptionForm::Instance().ShowError(QStringLiteral("x"), QStringLiteral("y"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(18), "");
}

// A report written by a process that really crashed.
QString CrashChildProcess(const QString& folder)
{
    // The helper crashes with a segmentation fault and leaves its report in the folder; the wait
    // is capped at 30 seconds, and an empty result means no report was left.
    QProcess child;
    child.start(QStringLiteral(CRASH_CHILD), {folder, QStringLiteral("segv")});
    child.waitForFinished(30000);
    const QStringList pending = PendingCrashReports(folder);
    return pending.isEmpty() ? QString() : pending.last();
}

TEST_F(ExceptionHandler, ACrashReportIsOfferedOnceTheMainWindowShows)
{
    const QString folder = CrashReportFolder();
    ASSERT_FALSE(CrashChildProcess(folder).isEmpty());
    const size_t before = Reports();

    OfferCrashReportsWhenShown(QStringLiteral("MainWindow"));
    QString asked;
    AnswerWhenShown([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
                    [&](QWidget* w) {
                        auto* box = static_cast<QMessageBox*>(w);
                        asked = box->text();
                        box->button(QMessageBox::Yes)->click();
                    });
    QWidget mainWindow;
    mainWindow.setObjectName(QStringLiteral("MainWindow"));
    mainWindow.show();
    // Sending goes through the event loop, so the test keeps processing events for up to 30
    // seconds until the report arrives.
    ASSERT_TRUE(ProcessEventsUntil([&] { return Reports() == before + 1; }, 30000));
    EXPECT_EQ(asked, QString::fromUtf8(kCrashReportOffer));
    const TErravoServiceMessage* report = TErravoServiceZorvik::Instance().Messages().back();
    EXPECT_TRUE(report->MessageText.contains(QStringLiteral("SIGSEGV"))) << report->MessageText.toStdString();
    EXPECT_TRUE(report->StackTrace.contains(QStringLiteral("WriteThroughNullPointer")))
        << report->StackTrace.toStdString();
    EXPECT_TRUE(PendingCrashReports(folder).isEmpty());
    EXPECT_EQ(QDir(folder + QStringLiteral("sent")).entryList(QDir::Files).size(), 1);

    // Asked once per run: a later report waits for the next start. Declined, it is set aside unsent.
    ASSERT_FALSE(CrashChildProcess(folder).isEmpty());
    mainWindow.hide();
    mainWindow.show();
    // Gives a second offer time to appear; the pending count below shows that none did.
    QTest::qWait(100);
    EXPECT_EQ(PendingCrashReports(folder).size(), 1);
    TMessageBox::SetNextAnswer(QMessageBox::No);
    // Asked directly and answered No, the report moves to "declined" and nothing new is sent.
    OfferCrashReports(&mainWindow);
    EXPECT_TRUE(PendingCrashReports(folder).isEmpty());
    EXPECT_EQ(QDir(folder + QStringLiteral("declined")).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(Reports(), before + 1);
}

} // namespace

// Errors that escape an event handler of the application object reach the application-wide handler: an input
// error is a short message and the loop goes on; any other error is reported and ends the loop.
#include "TestSupport.h"
#include "app/Application.h"
#include "services/ErrorReport.h"
#include "ui/ExceptionForm.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QEvent>
#include <QTimer>

namespace {

// Raises the error it was given when it receives the event.
class TRaising : public QObject
{
public:
    explicit TRaising(QString message) : fMessage(std::move(message)) { setObjectName(QStringLiteral("edtRaising")); }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw EError(fMessage);
        return QObject::event(e);
    }

private:
    QString fMessage;
};

TEST(UnhandledError, EventHandlerErrorsGoThroughTheHandler)
{
    testsupport::ScopedAppDir app; // no settings: reports have no endpoint and fail at once
    int argc = 1;
    char name[] = "pZorvik";
    char* argv[] = {name, nullptr};
    TZorvikApplication application(argc, argv);
    // Unattended: the window's text goes to the error stream instead of a modal window.
    SetInteraction(TInteraction::ti_Unattended);
    TMessageBox::TakeShownTexts();

    TRaising friendly(QStringLiteral("'30.02.2025' is not a valid date"));
    TRaising unexpected(QStringLiteral("Нещо неочаквано"));
    QTimer::singleShot(0, &application, [&] {
        QCoreApplication::postEvent(&friendly, new QEvent(QEvent::User));
        // Still running after the input error: the next one is unexpected and ends the loop.
        QTimer::singleShot(50, &application,
                           [&] { QCoreApplication::postEvent(&unexpected, new QEvent(QEvent::User)); });
        QTimer::singleShot(5000, &application, [] { QCoreApplication::exit(0); });
    });
    EXPECT_EQ(TZorvikApplication::exec(), 1);

    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("Невалиднa дата")});
    const auto reports = TErravoServiceZorvik::Instance().Messages();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front()->MessageText, QStringLiteral("Нещо неочаквано"));
    EXPECT_TRUE(reports.front()->StackTrace.startsWith(QStringLiteral("EError edtRaising\r\n")));
    EXPECT_TRUE(reports.front()->StackTrace.contains(QStringLiteral("TRaising::event")))
        << reports.front()->StackTrace.toStdString();

    TErravoServiceZorvik::FreeInstance();
    TExceptionForm::FreeInstance();
    SetInteraction(TInteraction::ti_Interactive);
}

} // namespace

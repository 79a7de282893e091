/*
 * Drives real database errors through the program's error handling. TRefusedWrites creates an
 * exception and a trigger on the shared connection for as long as it lives. RunHandlingErrors runs
 * work inside QCoreApplication::exec with dialogs unattended and compares the report service's
 * messages and the message box texts before and after. It then frees the report service and error
 * form instances.
 */
#include "HandledErrors.h"

#include "db/FBConnection.h"
#include "services/ErrorReport.h"
#include "ui/ExceptionForm.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QTimer>

namespace testsupport {

namespace {

void ExecuteAndCommit(const QString& sql)
{
    TFBDatabase& db = TFBConnection::GetInstance()->Database();
    db.ExecuteImmediate(sql);
    // Commits after each statement so that the new exception or trigger is in force for the
    // statements that follow.
    db.CommitRetaining();
}

QStringList ReportTexts()
{
    QStringList texts;
    for (const TErravoServiceMessage* message : TErravoServiceZorvik::Instance().Messages())
        texts.append(message->MessageText);
    return texts;
}

} // namespace

TRefusedWrites::TRefusedWrites(const QString& table, const QString& event, const QString& message)
{
    // Doubles single quotes for the SQL literal, so It's becomes 'It''s'.
    ExecuteAndCommit(QStringLiteral("CREATE EXCEPTION E_TEST_REFUSED '%1'")
                         .arg(QString(message).replace(u'\'', QStringLiteral("''"))));
    // The table and event are inserted as given, unquoted.
    ExecuteAndCommit(QStringLiteral("CREATE TRIGGER T_TEST_REFUSED FOR %1 BEFORE %2 AS\n"
                                    "BEGIN EXCEPTION E_TEST_REFUSED; END")
                         .arg(table, event));
}

TRefusedWrites::~TRefusedWrites()
{
    // A failure while dropping is ignored, so the destructor never throws.
    try {
        ExecuteAndCommit(QStringLiteral("DROP TRIGGER T_TEST_REFUSED"));
        ExecuteAndCommit(QStringLiteral("DROP EXCEPTION E_TEST_REFUSED"));
    } catch (...) {
    }
}

THandledError RunHandlingErrors(const std::function<void()>& work)
{
    const TInteraction interaction = Interaction();
    SetInteraction(TInteraction::ti_Unattended);
    // Discards box texts from before the run so that only the work's own boxes are answered.
    TMessageBox::TakeShownTexts();
    // Only reports beyond this count are answered, through mid(before).
    const qsizetype before = ReportTexts().size();
    THandledError handled;
    {
        QObject guard; // a timer left when the handler ended the loop must not end the next one
        QTimer::singleShot(0, &guard, [&] {
            work();
            // Exit 0 is queued after the work. Any other exit code seen by exec came from the
            // handler and sets LoopEnded.
            QTimer::singleShot(0, &guard, [] { QCoreApplication::exit(0); });
        });
        handled.LoopEnded = QCoreApplication::exec() != 0;
    }
    handled.Reports = ReportTexts().mid(before);
    handled.Boxes = TMessageBox::TakeShownTexts();
    // The earlier interaction mode is restored only after the results are collected.
    SetInteraction(interaction);
    // Both hold Qt objects that must go before the application does.
    TErravoServiceZorvik::FreeInstance();
    TExceptionForm::FreeInstance();
    return handled;
}

} // namespace testsupport

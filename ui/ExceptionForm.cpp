/*
 * Routes every error to an outcome that the shared rules decide. Repeated and ignored errors are
 * dropped, and friendly ones show a warning. Fatal ones show a message and end the process at
 * once. Errors to report are scrubbed of secrets, queued with the report service and shown in a
 * single reused error dialog, and then the user-interface loop ends with code 1. The dialog is
 * made on first use by Instance and destroyed by FreeInstance; done clears its text on every
 * close. Pending crash reports are offered either directly or on the first show of a named
 * top-level window, through an event filter that removes and deletes itself.
 */
#include "ExceptionForm.h"

#include "services/CrashReport.h"
#include "services/ErrorReport.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <unistd.h>

const char* const kCrashReportOffer =
    "Предишното стартиране на Zorvik завърши аварийно. Да изпратя ли отчет за грешката към разработчиците?";

namespace {

// The emergency exit of the error window.
constexpr int kEmergencyExitCode = 18;
// The user-interface loop ends with this code after an error that was reported.
constexpr int kReportedErrorExitCode = 1;

// The one error window; Instance creates it lazily and FreeInstance destroys it.
std::unique_ptr<TExceptionForm> gForm;
TExceptionRules gRules;

// Names the sender for the technical data: its object name, its class name when it has none, or
// empty text without a sender.
QString RaisedBy(QObject* sender)
{
    if (!sender)
        return {};
    return sender->objectName().isEmpty() ? QString::fromLatin1(sender->metaObject()->className())
                                          : sender->objectName();
}

// Escapes markup before adding line breaks. CRLF is replaced first so that it becomes one <br>;
// replacing LF first would leave a stray "\r" before each break.
QString Html(const QString& text)
{
    return text.toHtmlEscaped()
        .replace(QStringLiteral("\r\n"), QStringLiteral("<br>"))
        .replace(u'\n', QStringLiteral("<br>"));
}

// _exit skips static destructors, atexit handlers and the flushing of stdio buffers, so all C
// streams are flushed first or text already written to stderr could be lost.
[[noreturn]] void EndNow(int exitCode)
{
    std::fflush(nullptr);
    ::_exit(exitCode);
}

class TShowWatcher : public QObject
{
public:
    explicit TShowWatcher(QString windowName) : QObject(qApp), fWindowName(std::move(windowName)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched->objectName() == fWindowName &&
            static_cast<QWidget*>(watched)->isWindow()) {
            // The QPointer turns null if the window is destroyed before the deferred call runs,
            // and then no offer is made.
            QPointer<QWidget> window = static_cast<QWidget*>(watched);
            // Removed at once so that only the first show triggers the offer; deleteLater because
            // the watcher is still inside this call.
            qApp->removeEventFilter(this);
            deleteLater();
            // After the window has painted: the question belongs in front of it, not before it.
            QTimer::singleShot(0, qApp, [window] {
                if (window)
                    OfferCrashReports(window);
            });
        }
        // The event is never consumed; the window shows as usual.
        return false;
    }

private:
    QString fWindowName;
};

} // namespace

TExceptionForm::TExceptionForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ExceptionForm"));
    setWindowTitle(QStringLiteral("Възникна неочаквана грешка"));
    resize(640, 360);

    fText = new QTextEdit(this);
    fText->setObjectName(QStringLiteral("ExceptionText"));
    fText->setReadOnly(true);
    fText->setAcceptRichText(true);

    fReport = new QPushButton(QStringLiteral("Съобщи"), this);
    fReport->setObjectName(QStringLiteral("ReportButton"));
    fReport->setToolTip(QStringLiteral("Копира текста на грешката (F1)"));
    // Without auto-default, a focused Report or Halt button does not become the default, so Enter
    // still goes to Continue.
    fReport->setAutoDefault(false);
    connect(fReport, &QPushButton::clicked, this, &TExceptionForm::CopyToClipboard);

    fHalt = new QPushButton(QStringLiteral("Авариен изход (Ctrl+Q)"), this);
    fHalt->setObjectName(QStringLiteral("HaltButton"));
    fHalt->setToolTip(QStringLiteral("Излиза незабавно от Zorvik"));
    fHalt->setAutoDefault(false);
    // Ends the process with code 18 without closing the window or returning to the event loop.
    connect(fHalt, &QPushButton::clicked, this, [] { EndNow(kEmergencyExitCode); });

    fContinue = new QPushButton(QStringLiteral("Продължи"), this);
    fContinue->setObjectName(QStringLiteral("ContinueButton"));
    fContinue->setDefault(true);
    connect(fContinue, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(fReport);
    buttons->addWidget(fHalt);
    buttons->addStretch();
    buttons->addWidget(fContinue);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fText);
    layout->addLayout(buttons);
}

TExceptionForm& TExceptionForm::Instance()
{
    if (!gForm)
        gForm.reset(new TExceptionForm);
    return *gForm;
}

void TExceptionForm::FreeInstance()
{
    gForm.reset();
}

void TExceptionForm::ShowError(const QString& message, const QString& technicalData)
{
    // fWholeText keeps the plain text with CRLF for the clipboard, while the view gets an escaped
    // copy with the message in bold.
    fWholeText = message;
    QString html = QStringLiteral("<b>") + Html(message) + QStringLiteral("</b>");
    if (!technicalData.isEmpty()) {
        const QString line = QStringLiteral("\r\nТехнически данни: ") + technicalData;
        fWholeText += line;
        html += Html(line);
    }
    fText->setHtml(html);
    fContinue->setFocus();
    // Unattended, the text goes to stderr and done clears it as a real close would, without ever
    // showing the window.
    if (IsUnattended()) {
        std::fprintf(stderr, "%s\n", fWholeText.toUtf8().constData());
        done(QDialog::Accepted);
        return;
    }
    AnnounceDialog(objectName());
    exec();
}

// Every way of closing ends here, so the reused window never shows an old error and F1 cannot copy
// one.
void TExceptionForm::done(int result)
{
    fText->clear();
    fWholeText.clear();
    QDialog::done(result);
}

void TExceptionForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        CopyToClipboard();
        return;
    }
    // Only exactly Ctrl is accepted; Ctrl+Shift+Q goes on to the dialog.
    if (event->key() == Qt::Key_Q && event->modifiers() == Qt::ControlModifier)
        EndNow(kEmergencyExitCode);
    QDialog::keyPressEvent(event);
}

void TExceptionForm::CopyToClipboard()
{
    QApplication::clipboard()->setText(fWholeText);
}

TErrorDecision TExceptionForm::OnException(QObject* sender, const std::exception& e)
{
    QString message;
    QString technicalData;
    // If looking up the message or building the technical data throws, the message falls back to
    // what() and the technical data stay empty.
    try {
        const auto* error = dynamic_cast<const EError*>(&e);
        message = error ? error->Message() : QString::fromUtf8(e.what());
        technicalData = TechnicalDataOf(e, RaisedBy(sender));
    } catch (...) {
        message = QString::fromUtf8(e.what());
    }
    return OnException(message, technicalData);
}

TErrorDecision TExceptionForm::OnException(const QString& message, const QString& technicalData)
{
    const TErrorDecision decision = gRules.Decide(message, technicalData);
    switch (decision.Kind) {
    case TErrorKind::ek_Repeated:
    case TErrorKind::ek_Ignored:
        break;
    case TErrorKind::ek_Friendly:
        TMessageBox::Warning(QApplication::activeWindow(), decision.Text);
        break;
    case TErrorKind::ek_Fatal:
        // ShowMessageAndHalt never returns, so nothing after it runs for a fatal error.
        ShowMessageAndHalt(decision.Text, decision.ExitCode);
    case TErrorKind::ek_Report: {
        // Neither the report nor the window may keep the program from ending. A secret that found its way into an
        // error text goes neither to the service nor on the screen.
        const QString text = ScrubSecrets(decision.Text);
        const QString data = ScrubSecrets(technicalData);
        try {
            TErravoServiceZorvik::Instance().QueueText(text, data);
        } catch (...) {
        }
        try {
            Instance().ShowError(text, data);
        } catch (...) {
        }
        // Runs after the window was closed: exec has returned by then, and the loop ends once
        // control gets back to it.
        QCoreApplication::exit(kReportedErrorExitCode);
        break;
    }
    }
    return decision;
}

bool RunGuarded(QObject* sender, const std::function<void()>& work)
{
    // Only exceptions derived from std::exception are caught; others propagate to the caller.
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        TExceptionForm::OnException(sender, e);
    }
    return false;
}

void ShowMessageAndHalt(const QString& text, int exitCode)
{
    try {
        // A failing message box is ignored so that the halt always happens. Example: text "X" with
        // code 5 shows "X /Код № : 5/".
        TMessageBox::Error(QApplication::activeWindow(), QStringLiteral("%1 /Код № : %2/").arg(text).arg(exitCode));
    } catch (...) {
    }
    // At once: the database connection is gone or the disk is full, so the closing steps could only fail or hang.
    EndNow(exitCode);
}

void OfferCrashReports(QWidget* parent)
{
    // An unattended run cannot answer; the reports wait for a start with a user in front of it.
    const QStringList pending = IsUnattended() ? QStringList() : PendingCrashReports(CrashReportFolder());
    if (pending.isEmpty())
        return;
    // One question covers all pending reports.
    const bool send = TMessageBox::Question(parent, QString::fromUtf8(kCrashReportOffer)) == QMessageBox::Yes;
    for (const QString& file : pending) {
        if (send) {
            TCrashReport report;
            // A report that cannot be read is not queued, but is still set aside below.
            if (ReadCrashReport(file, report)) {
                try {
                    TErravoServiceZorvik::Instance().QueueText(
                        QStringLiteral("Аварийно прекратяване на предишното стартиране: ") + report.What, report.Trace);
                } catch (...) {
                }
            }
        }
        // Every pending file is moved, even when queuing it failed, so none is offered twice.
        SetCrashReportAside(file, send ? QStringLiteral("sent") : QStringLiteral("declined"));
    }
}

void OfferCrashReportsWhenShown(const QString& windowName)
{
    // Without an application object no watcher is installed and the offer is never made.
    if (!qApp)
        return;
    // The watcher's parent is qApp, so it is destroyed with the application if the window never
    // shows.
    qApp->installEventFilter(new TShowWatcher(windowName));
}

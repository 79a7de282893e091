#pragma once

#include "services/ErrorHandling.h"

#include <QDialog>
#include <QString>
#include <exception>
#include <functional>

class QPushButton;
class QTextEdit;

// The application-wide error handler and its window. Every error that escapes its own handling on the
// user-interface thread ends here (TZorvikApplication::notify, the start-up's last resort, and the places that
// catch a database error on purpose to hand it on): common input errors become a short message and the program
// goes on; a lost database connection or a full work disk end the process at once with their exit code; every
// other error is reported to the error-report service in the background, shown in this window, and then the
// user-interface loop ends.
class TExceptionForm : public QDialog
{
    Q_OBJECT

public:
    // Created on first use and reused; FreeInstance at program end.
    static TExceptionForm& Instance();
    static void FreeInstance();

    // Handles an error raised by `sender` (nullptr when no object is known). Answers what was decided.
    static TErrorDecision OnException(QObject* sender, const std::exception& e);
    // The same for an error known only by its message and technical data (an error of an unknown kind).
    static TErrorDecision OnException(const QString& message, const QString& technicalData);

    // Shows the message in bold and, when there are technical data, a line "Технически данни: " with them; returns
    // when the window is closed.
    void ShowError(const QString& message, const QString& technicalData);
    // The whole text of the window, as F1 copies it.
    const QString& WholeText() const { return fWholeText; }
    QTextEdit* TextArea() const { return fText; }

    void done(int result) override;

protected:
    // F1 and Ctrl+Q act wherever the focus is in the window.
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit TExceptionForm(QWidget* parent = nullptr);
    void CopyToClipboard();

    QTextEdit* fText = nullptr;
    QPushButton* fReport = nullptr;
    QPushButton* fHalt = nullptr;
    QPushButton* fContinue = nullptr;
    QString fWholeText;
};

// Runs `work`; an error it raises goes to TExceptionForm::OnException as raised by `sender`. The windows that catch
// errors of their own work (the database's above all) hand them on through this, so that they end as any other
// error does: a short message, an orderly halt with its exit code, or a report and the error window. Answers
// whether `work` ran to its end.
bool RunGuarded(QObject* sender, const std::function<void()>& work);

// Shows "<text> /Код № : <code>/" in a message box and ends the process with that exit code at once.
[[noreturn]] void ShowMessageAndHalt(const QString& text, int exitCode);

// The question asked when the previous run left a crash report.
extern const char* const kCrashReportOffer;

// Offers to send the crash reports left by earlier runs: Yes queues them with the report client and moves them to
// "sent", No moves them to "declined"; either way they are not offered again. Nothing happens when there are none.
void OfferCrashReports(QWidget* parent);
// Makes the offer once the top-level window named `windowName` is first shown (the main window after the login).
void OfferCrashReportsWhenShown(const QString& windowName);

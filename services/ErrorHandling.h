#pragma once

#include "common/Errors.h"

#include <QString>
#include <exception>

// The decisions of the application-wide error handler, apart from its windows: which errors become a short
// Bulgarian message and let the user go on, which end the program at once with an exit code, how the message of
// every other error is made readable, and the technical data (error class, the object that raised it, the stack
// of the raising point) that go into the error window and the error report.

enum class TErrorKind
{
    ek_Repeated, // the same full text as the error handled before: nothing happens
    ek_Ignored,  // a harmless error nobody needs to see
    ek_Friendly, // a message box with Text, then the program goes on
    ek_Fatal,    // Text with the exit code, then the process ends with ExitCode
    ek_Report,   // Text (made readable) is reported and shown in the error window, then the program ends
};

struct TErrorDecision
{
    TErrorKind Kind = TErrorKind::ek_Report;
    QString Text;
    int ExitCode = 0;
};

// The short message for a common input or conversion error; an empty text for an error that is ignored;
// false when the message is not one of them.
bool FriendlyErrorText(const QString& message, QString& shown);
// The replacement text and exit code for a lost database connection (3) or a full work disk (11).
bool FatalErrorText(const QString& message, QString& shown, int& exitCode);
// The message of any other error, rewritten by the first rule that matches; unchanged when none does.
QString ReadableErrorMessage(const QString& message);

// Remembers the last error handled, so that an error that repeats is reported once.
class TExceptionRules
{
public:
    TErrorDecision Decide(const QString& message, const QString& technicalData);

private:
    QString fLastFullText;
};

// The class name of the error as the program spells it (EConvertError, std::runtime_error).
QString ErrorClassName(const std::exception& e);
// The stack where the error was raised, one frame per line (address, procedure, file and line as far as the debug
// information tells); "Не мога да прочета стека: " and the reason when there is none.
QString RaisedStackText(const TRaisedStack& stack);
QString UnreadableStackText(const QString& reason);
// Error class and the name of the object that raised it, trimmed, then CR LF and the stack text.
QString TechnicalData(const QString& errorClass, const QString& raisedBy, const QString& stackText);
// The technical data of an error caught by the handler: EError carries the stack of its raising point.
QString TechnicalDataOf(const std::exception& e, const QString& raisedBy);

// Secrets (passwords, PINs, tokens, keys) written as name=value or name: value are replaced by "***", so that a
// message copied into an error report cannot carry them.
QString ScrubSecrets(const QString& text);

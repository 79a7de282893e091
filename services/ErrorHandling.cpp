/*
 * Classifies error messages by case-insensitive phrase matching and builds the texts that are
 * shown and reported for them. TExceptionRules::Decide tries FriendlyErrorText, then
 * FatalErrorText, then falls back to ReadableErrorMessage, and keeps the last full text to drop an
 * immediate repeat. ErrorClassName, RaisedStackText and TechnicalData build the technical part
 * from the dynamic exception type and the stack an EError recorded. ScrubSecrets masks name=value
 * secrets.
 */
#include "ErrorHandling.h"

#include <QRegularExpression>
#include <boost/stacktrace.hpp>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

// This case-insensitive substring test is the matching that every rule here uses.
bool Has(const QString& message, const char* phrase)
{
    return message.contains(QLatin1String(phrase), Qt::CaseInsensitive);
}

// The contents of the n-th (0-based) pair of `open`/`close` characters; empty when there are fewer.
QString Enclosed(const QString& text, QChar open, QChar close, int n)
{
    // Each search starts after the previous close character, so pairs are counted left to right
    // without nesting: in `a "x" b "y"`, n=0 gives x and n=1 gives y.
    qsizetype from = -1;
    qsizetype to = -1;
    for (int i = 0; i <= n; ++i) {
        from = text.indexOf(open, to + 1);
        if (from < 0)
            return {};
        to = text.indexOf(close, from + 1);
        if (to < 0)
            return {};
    }
    return text.mid(from + 1, to - from - 1);
}

const QString kConnectionLost = QStringLiteral("Връзката с базата данни е изгубена.\r\nНалага се Zorvik да прекрати "
                                               "работата си.\r\n\r\nВероятно локалният Firebird сървър е спрян.\r\n"
                                               "Моля стартирайте Zorvik отново.\r\nАко проблемът продължи потърсете "
                                               "съдействие от Вашия дилър.");

} // namespace

// Rules are tried in table order, and within a rule phrase by phrase. The first phrase found
// decides, so a message holding both "validation error" and "is not a valid date" gets the earlier
// rule's text.
bool FriendlyErrorText(const QString& message, QString& shown)
{
    struct TRule
    {
        std::initializer_list<const char*> phrases;
        const char* text;
    };
    // A rule with empty text marks an error to ignore, which Decide turns into ek_Ignored.
    static const TRule rules[] = {
        {{"JPEG error #41"}, ""},
        {{"Use escape key to abandon changes"}, "Невалидна стойност. Натиснете Esc за да върнете оригиналната."},
        {{"validation error", "string truncation"}, "Невалидна стойност"},
        {{"not a valid integer"}, "Невалиднo цяло число"},
        {{"Floating point overflow", "not a valid floating point"}, "Невалидно дробно число"},
        {{"is not a valid boolean"}, "Невалиднa булева стойност"},
        {{"is not a valid date"}, "Невалиднa дата"},
        {{"is not a valid time"}, "Невалидeн час"},
    };
    for (const TRule& rule : rules) {
        for (const char* phrase : rule.phrases) {
            if (Has(message, phrase)) {
                shown = QString::fromUtf8(rule.text);
                return true;
            }
        }
    }
    return false;
}

bool FatalErrorText(const QString& message, QString& shown, int& exitCode)
{
    // Either phrase marks a lost database connection. Because this check runs before
    // ReadableErrorMessage in Decide, such messages never reach the report path.
    if (Has(message, "writing data to the connection") || Has(message, "complete network request")) {
        shown = kConnectionLost;
        exitCode = 3;
        return true;
    }
    if (Has(message, "ib_sort") || Has(message, "fb_sort")) {
        // The character before the first colon is taken as the drive letter: "...D:\tmp\fb_sort_1"
        // names D. With no colon, or one at index 0, C is used.
        const qsizetype colon = message.indexOf(u':');
        const QString drive = colon > 0 ? QString(message.at(colon - 1)) : QStringLiteral("C");
        shown = QStringLiteral("Програмата се нуждае от повече работно пространство.\r\nМоля освободете място на "
                               "%1: и опитайте отново.\r\nСега Zorvik ще прекрати работата си...")
                    .arg(drive);
        exitCode = 11;
        return true;
    }
    return false;
}

QString ReadableErrorMessage(const QString& message)
{
    // Keeps the 8 characters after "of address ". Without that marker the message is returned
    // unchanged.
    if (Has(message, "Access violation")) {
        const QString marker = QStringLiteral("of address ");
        const qsizetype at = message.indexOf(marker, 0, Qt::CaseInsensitive);
        if (at < 0)
            return message;
        return QStringLiteral("Забранен достъп до адрес %1.").arg(message.mid(at + marker.size(), 8));
    }
    if (Has(message, "index out of bounds")) {
        // Takes the text after the first '(' and drops its last character: "index out of bounds
        // (5)" gives 5.
        const QString rest = message.mid(message.indexOf(u'(') + 1);
        return QStringLiteral("В списъка няма елемент с индекс %1.").arg(rest.isEmpty() ? rest : rest.chopped(1));
    }
    if (Has(message, "range check error"))
        return QStringLiteral("Невалиден индекс или числово препълване.");
    if (Has(message, "violation of FOREIGN KEY"))
        return QStringLiteral("Таблица %1 сочи към несъществуващи данни.\r\n(Нарушена връзка %2)")
            .arg(Enclosed(message, u'"', u'"', 1), Enclosed(message, u'"', u'"', 0));
    if (Has(message, "convert variant of type"))
        return QStringLiteral("Не мога да превърна %1 в %2.")
            .arg(Enclosed(message, u'(', u')', 0), Enclosed(message, u'(', u')', 1));
    if (Has(message, "on a closed dataset"))
        return QStringLiteral("%1 не е отворен.").arg(message.left(message.indexOf(u':')));
    if (Has(message, "Transaction is not active"))
        return QStringLiteral("Транзакцията не е започнала.");
    return message;
}

TErrorDecision TExceptionRules::Decide(const QString& message, const QString& technicalData)
{
    // Message and technical data together define a repeat, so the same message raised from another
    // place is still reported. Only the last text is kept: A, B, A reports A twice.
    const QString fullText = message + QStringLiteral("\r\n") + technicalData;
    if (fullText == fLastFullText)
        return {TErrorKind::ek_Repeated, {}, 0};
    fLastFullText = fullText;

    TErrorDecision decision;
    if (FriendlyErrorText(message, decision.Text)) {
        // A matching rule with empty text drops the error silently.
        decision.Kind = decision.Text.isEmpty() ? TErrorKind::ek_Ignored : TErrorKind::ek_Friendly;
        return decision;
    }
    if (FatalErrorText(message, decision.Text, decision.ExitCode)) {
        decision.Kind = TErrorKind::ek_Fatal;
        return decision;
    }
    decision.Kind = TErrorKind::ek_Report;
    decision.Text = ReadableErrorMessage(message);
    return decision;
}

QString ErrorClassName(const std::exception& e)
{
    // typeid on a reference to a polymorphic type gives the dynamic type, so a derived exception
    // reports its own class.
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    // Falls back to the mangled name when demangling fails.
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

QString UnreadableStackText(const QString& reason)
{
    return QStringLiteral("Не мога да прочета стека: ") + reason;
}

QString RaisedStackText(const TRaisedStack& stack)
{
    if (stack.Empty())
        return UnreadableStackText(QStringLiteral("грешката не пази мястото, където е възникнала"));
    // Looking up symbols and lines through boost.stacktrace can throw; the whole text then becomes
    // the unreadable-stack message with the reason.
    try {
        QStringList lines;
        for (std::size_t i = 0; i < stack.Count; ++i) {
            // A return address points after the call; one byte back is inside the calling line.
            const boost::stacktrace::frame frame(static_cast<const char*>(stack.Frames[i]) - 1);
            // The printed address is the original return address, not the adjusted one used for
            // the lookup.
            QString line = QStringLiteral("0x%1").arg(quintptr(stack.Frames[i]), 0, 16);
            const std::string name = frame.name();
            if (!name.empty())
                line += u' ' + QString::fromStdString(name);
            const std::string file = frame.source_file();
            if (!file.empty())
                line += QStringLiteral(" (%1:%2)").arg(QString::fromStdString(file)).arg(frame.source_line());
            lines << line;
        }
        return lines.join(QStringLiteral("\r\n"));
    } catch (const std::exception& e) {
        return UnreadableStackText(QString::fromUtf8(e.what()));
    }
}

QString TechnicalData(const QString& errorClass, const QString& raisedBy, const QString& stackText)
{
    // Trimmed, so an empty class or raisedBy leaves no stray space before the CR LF.
    return (errorClass + u' ' + raisedBy).trimmed() + QStringLiteral("\r\n") + stackText;
}

QString TechnicalDataOf(const std::exception& e, const QString& raisedBy)
{
    // Only EError records where it was raised. Any other exception gets the same unreadable-stack
    // reason that RaisedStackText gives for an empty stack.
    const auto* error = dynamic_cast<const EError*>(&e);
    const QString stack = error ? RaisedStackText(error->RaisedStack())
                                : UnreadableStackText(QStringLiteral("грешката не пази мястото, където е възникнала"));
    return TechnicalData(ErrorClassName(e), raisedBy, stack);
}

QString ScrubSecrets(const QString& text)
{
    // Group 1 is the name, group 2 the separator with its spaces, group 3 the value: quoted, or
    // running up to a space, ';', ',', '&' or a quote. There is no word boundary, so
    // "mypassword=1" is masked too, and "token=abc&id=1" becomes "token=***&id=1".
    static const QRegularExpression secret(
        QStringLiteral(
            R"((password|passwd|pwd|pass|парола|pin|пин|token|secret|private[ _-]?key)(\s*[=:]\s*)("[^"]*"|'[^']*'|[^\s;,&"']+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    // Keeps the name and separator and replaces only the value.
    out.replace(secret, QStringLiteral("\\1\\2***"));
    return out;
}

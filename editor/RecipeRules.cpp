/*
 * Holds the prescription editor's decisions as plain functions over values: which mode flags are
 * set and how modes change, how numbers, doses and dates are read and written, how identifiers are
 * filtered and checked, and which colour a status gets. NextMode takes its rules from ModeView, so
 * the same flags that enable a button decide whether its action changes the mode. None of these
 * functions touches a widget or the database.
 */
#include "editor/RecipeRules.h"

#include "common/DateTimeUtils.h"
#include "common/Identifiers.h"

#include <QLocale>
#include <algorithm>

TModeView ModeView(TModeState mode, bool lineSelected)
{
    TModeView view;
    // View mode enables the list actions. Insert and Edit both enable only Save and Cancel, so
    // both modes share one panel layout.
    if (mode == ms_View) {
        view.New = true;
        view.Edit = lineSelected;
        view.Delete = lineSelected;
        view.PrintPreview = lineSelected;
        view.ListTabShown = true;
        view.SaveButtonVisible = true;
        view.CloseButtonEnabled = true;
        view.GroupsEnabled = true;
        view.SearchVisible = true;
    } else {
        view.Save = true;
        view.Cancel = true;
        view.PanelTabShown = true;
    }
    return view;
}

TModeState NextMode(TModeState mode, TLineAction action, bool lineSelected, bool succeeded)
{
    // An action takes effect exactly when ModeView enables it: NextMode(ms_View, Edit, false)
    // stays in ms_View because no line is selected.
    const TModeView view = ModeView(mode, lineSelected);
    switch (action) {
    case TLineAction::New:
        return view.New ? ms_Insert : mode;
    case TLineAction::Edit:
        return view.Edit ? ms_Edit : mode;
    case TLineAction::Save:
        return view.Save && succeeded ? ms_View : mode;
    case TLineAction::Delete:
        return view.Delete && succeeded ? ms_View : mode;
    case TLineAction::Cancel:
        return view.Cancel ? ms_View : mode;
    // Selecting a line returns to view mode from any mode, with no check.
    case TLineAction::Select:
        return ms_View;
    }
    return mode;
}

QString PanelCaption(TModeState mode)
{
    switch (mode) {
    case ms_Insert:
        return QStringLiteral("Добавяне на лекарство");
    case ms_Edit:
        return QStringLiteral("Редакция на лекарство");
    case ms_View:
        break;
    }
    return {};
}

std::optional<int> ReadWholeNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The form is checked first. The ok flag of toInt then rejects digit strings that do not fit
    // in an int.
    if (!IsValidIntegerString(trimmed))
        return std::nullopt;
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

int WholeNumberOr(const QString& text, int fallback)
{
    return ReadWholeNumber(text).value_or(fallback);
}

std::optional<double> ReadDose(const QString& text)
{
    QString trimmed = text.trimmed();
    // An empty dose counts as zero rather than as invalid.
    if (trimmed.isEmpty())
        return 0.0;
    trimmed.replace(u',', u'.');
    // Only plain decimal numbers: no exponent, no sign, no "inf" or "nan" that toDouble would take.
    for (const QChar c : trimmed) {
        if (!c.isDigit() && c != u'.')
            return std::nullopt;
    }
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

QString DoseText(double dose)
{
    // Fixed notation with the shortest precision gives no exponent and no trailing zeros: 0.5
    // becomes "0.5", and then "0,5".
    QString text = QString::number(dose, 'f', QLocale::FloatingPointShortest);
    return text.replace(u'.', u',');
}

QString DescriptionSuffix(const QString& packs, const QString& frequency, const QString& singleDose)
{
    const auto p = ReadWholeNumber(packs);
    const auto f = ReadWholeNumber(frequency);
    const auto d = ReadDose(singleDose);
    // Example: packs "2", frequency "3" and dose "0,5" give "; D. 2; S. 3 x 0,5". A dose of "0",
    // or an empty dose, gives an empty text.
    if (!p || !f || !d || *p <= 0 || *f <= 0 || *d <= 0)
        return {};
    return QStringLiteral("; D. %1; S. %2 x %3").arg(*p).arg(*f).arg(DoseText(*d));
}

QString BuildDescription(const QString& productName, const QString& packs, const QString& frequency,
                         const QString& singleDose)
{
    return productName + DescriptionSuffix(packs, frequency, singleDose);
}

QString DivisibilityText(bool divisible)
{
    return QStringLiteral("ЛП се изписва на %1")
        .arg(divisible ? QStringLiteral("бройка.") : QStringLiteral("опаковка."));
}

QString BoundsDurationText(const QString& typed)
{
    return typed == u"0" ? QString() : typed;
}

int PresetFinancingSource(const std::vector<std::pair<int, QString>>& entries)
{
    constexpr int kPreset = 4;
    // The fixed key wins over a name match, even when both are in the list.
    const auto preset = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == kPreset; });
    if (preset != entries.end())
        return kPreset;
    const auto patient = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
        // The name match ignores surrounding spaces and letter case.
        return e.second.trimmed().compare(QStringLiteral("Пациент"), Qt::CaseInsensitive) == 0;
    });
    return patient != entries.end() ? patient->first : -1;
}

int EffectiveNextNumber(int nextNumber)
{
    return nextNumber == 0 ? 1 : nextNumber;
}

bool IsListChoiceFilled(int value, const QString& text)
{
    return value >= 0 && !text.isEmpty();
}

TIdnFieldRules IdnFieldRules(int kind)
{
    TIdnFieldRules rules;
    // Kinds 4 and 5 get no length limit and kind 3 gets 11 with its hint. Every other kind keeps
    // the default limit of 10 and no hint.
    if (kind == 4 || kind == 5)
        rules.MaxLength = 0;
    else if (kind == kIdnSsn) {
        rules.MaxLength = 11;
        rules.Hint = QStringLiteral("(AAA-GG-SSSS)");
    }
    return rules;
}

QString FilterIdnText(int kind, const QString& text)
{
    // Every kind below kIdnSsn, zero and negative kinds included, keeps digits only. For kind 3,
    // "ab-12 c" becomes "AB-12C".
    const bool digitsOnly = kind < kIdnSsn;
    QString kept;
    for (QChar c : text) {
        // Upper-casing comes first so that Latin lower-case letters get through. Letters that are
        // still outside A–Z after upper-casing are dropped.
        if (!digitsOnly)
            c = c.toUpper();
        const bool digit = c >= u'0' && c <= u'9';
        const bool allowed =
            digit || (!digitsOnly && ((c >= u'A' && c <= u'Z') || c == u'-' || c == u'/' || c == u'\\'));
        if (allowed)
            kept += c;
    }
    return kept;
}

TIdnCheck CheckIdn(int kind, const QString& idn)
{
    TIdnCheck check;
    // An empty identifier counts as valid and gets no message, whatever the kind.
    if (idn.isEmpty())
        return check;
    switch (kind) {
    case kIdnEgn: {
        QString birthDate;
        check.Valid = IsValidIDN(idn, &birthDate);
        if (check.Valid) {
            check.BirthDate = birthDate;
            // The ninth digit decides the sex: an even digit gives 1 and an odd digit gives 2.
            check.Gender = (idn.at(8).digitValue() % 2 == 0) ? 1 : 2;
        } else
            check.Message = kWrongEgnMessage;
        break;
    }
    case kIdnLnch:
        check.Valid = IsValidIDNF(idn);
        if (!check.Valid)
            check.Message = kWrongLnchMessage;
        break;
    case kIdnSsn:
        check.Valid = IsValidSSN(idn);
        if (!check.Valid)
            check.Message = kWrongSsnMessage;
        break;
    // A kind with no check stays valid.
    default:
        break;
    }
    return check;
}

bool IsCountryCodeLengthOk(const QString& code)
{
    return code.isEmpty() || code.size() == 2;
}

std::optional<QDate> ReadDateText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // A dash marks a year-month-day text. Only the first ten characters are read, so a time part
    // after the date is ignored.
    if (trimmed.contains(u'-')) {
        const QDate iso = QDate::fromString(trimmed.left(10), QStringLiteral("yyyy-MM-dd"));
        return iso.isValid() ? std::optional<QDate>(iso) : std::nullopt;
    }
    // Any other text goes to StrToDate, and only a valid result is returned.
    const QDate typed = StrToDate(trimmed);
    return typed.isValid() ? std::optional<QDate>(typed) : std::nullopt;
}

QString CheckDateText(const QString& caption, const QString& text)
{
    // An empty field is accepted. Only a non-empty text that does not read as a date gets a
    // message.
    if (text.trimmed().isEmpty() || ReadDateText(text))
        return {};
    return QStringLiteral("Въведена е невалидна дата в полето „%1“: %2.").arg(caption, text.trimmed());
}

QString CheckTextLength(const QString& caption, const QString& text, int limit)
{
    // The length is counted in QString units and compared with the column's limit.
    if (text.size() <= limit)
        return {};
    return QStringLiteral("Полето „%1“ е по-дълго от %2 знака.").arg(caption).arg(limit);
}

TStatusColor StatusColor(int status)
{
    switch (status) {
    case 1:
        return TStatusColor::Blue;
    case 2:
        return TStatusColor::Navy;
    case 3:
        return TStatusColor::Green;
    case 4:
        return TStatusColor::Grey;
    case 5:
        return TStatusColor::Red;
    case 6:
        return TStatusColor::Purple;
    case 7:
        return TStatusColor::ButtonFace;
    default:
        return TStatusColor::Normal;
    }
}

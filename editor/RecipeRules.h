#pragma once

// The prescription editor's rules without a widget in sight: which actions and parts of the window a line-panel
// mode allows, how the description of a line is rebuilt, what the identifier field accepts and what its check
// says, and how typed texts become stored values. The window (Recipes.h) only binds these.

#include <QDate>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// The state of the medicine-line panel.
enum TModeState
{
    ms_View,
    ms_Edit,
    ms_Insert,
};

// What the user does to the line panel (the toolbar actions).
enum class TLineAction
{
    New,
    Edit,
    Save,
    Delete,
    Cancel,
    Select,
};

// Everything a mode decides about the window.
struct TModeView
{
    bool New = false;
    bool Edit = false;
    bool Delete = false;
    bool Save = false;
    bool Cancel = false;
    bool PrintPreview = false;
    bool ListTabShown = false;
    bool PanelTabShown = false;
    bool SaveButtonVisible = false;
    bool CloseButtonEnabled = false;
    bool GroupsEnabled = false;
    bool SearchVisible = false;

    friend bool operator==(const TModeView&, const TModeView&) = default;
};

// The window in `mode`; Edit, Delete and Print preview need a selected line (view mode only).
TModeView ModeView(TModeState mode, bool lineSelected);
// The mode after `action`. Save moves to view only when the panel was complete (`succeeded`); Delete only when
// the user confirmed. An action the mode does not enable changes nothing.
TModeState NextMode(TModeState mode, TLineAction action, bool lineSelected, bool succeeded = true);
// "Добавяне на лекарство" / "Редакция на лекарство" (empty in view mode).
QString PanelCaption(TModeState mode);

// A text read as a whole number: trimmed, optional sign, digits only; nullopt otherwise.
std::optional<int> ReadWholeNumber(const QString& text);
// ReadWholeNumber, or `fallback` for any text that is not a whole number (empty included).
int WholeNumberOr(const QString& text, int fallback = 0);
// A single dose as typed: empty is 0; a decimal comma is read as a point; nullopt when it is no number or is
// negative.
std::optional<double> ReadDose(const QString& text);

// A single dose as the user reads it: a decimal comma, no exponent, no trailing zeros ("0,5", "1", "1000000").
QString DoseText(double dose);
// "; D. <quantity>; S. <frequency> x <dose>" when quantity and frequency read as whole numbers above 0 and the dose
// as a number above 0 (half a tablet too: "x 0,5"), else empty.
QString DescriptionSuffix(const QString& packs, const QString& frequency, const QString& singleDose);
// The product name followed by DescriptionSuffix.
QString BuildDescription(const QString& productName, const QString& packs, const QString& frequency,
                         const QString& singleDose);
// "ЛП се изписва на бройка." for a divisible product, "ЛП се изписва на опаковка." otherwise.
QString DivisibilityText(bool divisible);

// The duration field as it keeps a typed text: "0" is cleared at once.
QString BoundsDurationText(const QString& typed);

// The number a new prescription shows: the user's next number, 1 when that is 0.
int EffectiveNextNumber(int nextNumber);

// The financing source a new prescription starts with, among the CL069 entries of the list (key, name): 4 when the
// list has it; otherwise the patient ("Пациент"), who pays a white prescription; -1 (nothing) when neither is there.
int PresetFinancingSource(const std::vector<std::pair<int, QString>>& entries);

// A list field counts as chosen with a value of 0 or more and a non-empty text (so "( Не е избрано )", value 0,
// passes).
bool IsListChoiceFilled(int value, const QString& text);

// Identifier kinds of CL004.
inline constexpr int kIdnEgn = 1;
inline constexpr int kIdnLnch = 2;
inline constexpr int kIdnSsn = 3;

// The identifier field for a kind: its maximum length (0: unlimited) and hint.
struct TIdnFieldRules
{
    int MaxLength = 10;
    QString Hint;
};
TIdnFieldRules IdnFieldRules(int kind);
// What the identifier field keeps of a typed or pasted text: kinds 1, 2 and none keep digits; kinds 3 and above
// upper-case letters and keep "-", "/", "\", digits and the Latin capitals A–Z. Everything else is dropped.
QString FilterIdnText(int kind, const QString& text);

// The check of an identifier on leaving its field.
struct TIdnCheck
{
    // False when the kind has a check and the identifier fails it; the message then says why.
    bool Valid = true;
    QString Message;
    // From a valid ЕГН: the birth date ("dd.MM.yyyy") and the sex (1 male, 2 female); otherwise empty / 0.
    QString BirthDate;
    int Gender = 0;
};
TIdnCheck CheckIdn(int kind, const QString& idn);

inline const QString kWrongEgnMessage = QStringLiteral("Въведено е грешно ЕГН.");
inline const QString kWrongLnchMessage = QStringLiteral("Въведен е грешен ЛНЧ.");
inline const QString kWrongSsnMessage = QStringLiteral("Въведен е грешен SSN.");
inline const QString kWrongCodeMessage = QStringLiteral("Въведен е грешен код.");
inline const QString kDiscardChangesQuestion =
    QStringLiteral("Рецептата има незаписани промени. Желаете ли да я затворите, без да ги запишете?");
inline const QString kMedicinesNotRefreshed =
    QStringLiteral("Лекарственият списък още не е обновяван: без него рецептата не може да бъде издадена.");
inline const QString kIssuedLine = QStringLiteral("Рецептата вече е изпратена и не може да бъде редактирана.");

// A country code of 0 or 2 characters is acceptable when leaving its field.
bool IsCountryCodeLengthOk(const QString& code);

// A date as typed into a date field ("dd.MM.yyyy", or year-month-day): nullopt for anything that is no date
// (empty included). The stored value of a text that is no date is NULL.
std::optional<QDate> ReadDateText(const QString& text);
// "Въведена е невалидна дата: <text>." for a non-empty text that is no date; empty otherwise.
QString CheckDateText(const QString& caption, const QString& text);

// "Полето „<caption>“ е по-дълго от <limit> знака." when `text` does not fit its column; empty otherwise.
QString CheckTextLength(const QString& caption, const QString& text, int limit);

// The status colour of CL002 status values: 1 blue, 2 navy, 3 green, 4 grey, 5 red, 6 purple, 7 the button face;
// Normal for every other value.
enum class TStatusColor
{
    Normal,
    Blue,
    Navy,
    Green,
    Grey,
    Red,
    Purple,
    ButtonFace,
};
TStatusColor StatusColor(int status);

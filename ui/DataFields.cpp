/*
 * Binds form widgets to the columns of a query row and checks a panel's required fields. TQueryRow
 * turns a statement's column type codes into a TColumnKind, so each field can choose how to show
 * the value. Each field (edit, memo, combo, check box) inherits IDataField: AssignValue finds the
 * column, clears the widget, then calls the field's own LoadColumn. The panel helpers walk every
 * descendant widget to load all fields from one row, or to collect the required fields that are
 * not filled and colour their linked labels. Edit and memo fields also keep one attached item in a
 * TAttachedItem variant.
 */
#include "ui/DataFields.h"

#include "common/DateTimeUtils.h"
#include "common/FormatSettings.h"
#include "db/Sql.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <cmath>

namespace {

// Firebird type codes (nullable bit cleared) as the statement reports them.
constexpr int kSqlText = 452;
constexpr int kSqlDouble = 480;
constexpr int kSqlFloat = 482;
constexpr int kSqlDFloat = 530;
constexpr int kSqlLong = 496;
constexpr int kSqlShort = 500;
constexpr int kSqlInt64 = 580;
constexpr int kSqlTimestamp = 510;
constexpr int kSqlTime = 560;
constexpr int kSqlDate = 570;
constexpr int kSqlBoolean = 32764;

// The date a time-of-day value stands on when only its date part is shown (day 0 of the date-time scale).
const QDate kZeroDate(1899, 12, 30);

// Puts the separator before each group of three digits, counted from the right: "1234567" (count
// 7) gets one at i=1 (6%3==0) and one at i=4, giving "1 234 567" with a space separator. A null
// separator leaves the digits as they are.
QString GroupThousands(const QString& digits)
{
    const QChar separator = FormatSettings().ThousandSeparator;
    QString grouped;
    const qsizetype count = digits.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0 && (count - i) % 3 == 0 && !separator.isNull())
            grouped += separator;
        grouped += digits.at(i);
    }
    return grouped;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Rows and texts

int TQueryRow::FindField(const QString& name) const
{
    return fQuery.FindField(name);
}

TColumnKind TQueryRow::Kind(int index) const
{
    switch (fQuery.FieldIBSqlType(index)) {
    case kSqlDouble:
    case kSqlFloat:
    case kSqlDFloat:
        return TColumnKind::Float;
    case kSqlTimestamp:
    case kSqlTime:
    case kSqlDate:
        return TColumnKind::DateTime;
    case kSqlBoolean:
        return TColumnKind::Boolean;
    case kSqlText:
        return TColumnKind::FixedChar;
    case kSqlLong:
    case kSqlShort:
    // Only an INTEGER column becomes Int32; SMALLINT and BIGINT values that are not scaled fall to
    // Other and are read as text. The value is fetched here because the type code alone does not
    // show the scale.
    case kSqlInt64: {
        // A scaled NUMERIC / DECIMAL arrives as a double: it is a floating value for the fields.
        const QVariant value = fQuery.Field(index);
        if (value.typeId() == QMetaType::Double)
            return TColumnKind::Float;
        return fQuery.FieldIBSqlType(index) == kSqlLong ? TColumnKind::Int32 : TColumnKind::Other;
    }
    default:
        return TColumnKind::Other;
    }
}

QVariant TQueryRow::Value(int index) const
{
    return fQuery.Field(index);
}

// Example with the mask "#,##0.0#", value -1234.5 and separators ' ' and ',': minDecimals 1,
// maxDecimals 2, minIntegerDigits 1. plain is "1234.50", the fraction is trimmed to "5", the
// integer is grouped to "1 234", and the result is "-1 234,5".
QString FormatFloatMask(double value, const QString& mask)
{
    const QString pattern = mask.isEmpty() ? QStringLiteral("0.00") : mask;
    const qsizetype point = pattern.indexOf(u'.');
    const QString integerMask = point < 0 ? pattern : pattern.left(point);
    const QString fractionMask = point < 0 ? QString() : pattern.mid(point + 1);
    const int minDecimals = int(fractionMask.count(u'0'));
    const int maxDecimals = minDecimals + int(fractionMask.count(u'#'));
    const int minIntegerDigits = int(integerMask.count(u'0'));
    const bool grouping = integerMask.contains(u',');

    // The number is rounded once, at the largest allowed decimal count, on its absolute value; the
    // sign is added at the end.
    const QString plain = QString::number(std::fabs(value), 'f', maxDecimals);
    const qsizetype dot = plain.indexOf(u'.');
    QString integer = dot < 0 ? plain : plain.left(dot);
    QString fraction = dot < 0 ? QString() : plain.mid(dot + 1);
    while (fraction.size() > minDecimals && fraction.endsWith(u'0'))
        fraction.chop(1);
    // A mask with no '0' before the point drops a lone zero, so "#.##" on 0.5 shows ",5" with a
    // ',' decimal separator.
    if (integer == QStringLiteral("0") && minIntegerDigits == 0)
        integer.clear();
    while (integer.size() < minIntegerDigits)
        integer.prepend(u'0');
    if (grouping)
        integer = GroupThousands(integer);

    QString text = integer;
    if (!fraction.isEmpty())
        text += FormatSettings().DecimalSeparator + fraction;
    // The minus sign is added only when a non-zero digit is shown, so -0.001 with "0.00" gives
    // "0.00" and not "-0.00".
    const bool nonZero = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit() && c != u'0'; });
    if (value < 0 && nonZero)
        text.prepend(u'-');
    return text;
}

// For Float columns a value that does not convert to a number is shown as trimmed text. cdt_Int
// rounds half away from zero (2.5 → "3"). cdt_Float applies the mask. Any other data type gives
// the shortest exact digits with the process-wide decimal separator.
QString EditFieldText(TColumnKind kind, const QVariant& value, TCtrlDataType dataType, const QString& mask)
{
    if (value.isNull())
        return {};
    switch (kind) {
    case TColumnKind::Float: {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok)
            return value.toString().trimmed();
        if (dataType == cdt_Int)
            return QString::number(std::llround(number));
        if (dataType == cdt_Float)
            return FormatFloatMask(number, mask);
        QString text = QString::number(number, 'f', QLocale::FloatingPointShortest);
        return text.replace(u'.', FormatSettings().DecimalSeparator);
    }
    case TColumnKind::DateTime:
        if (value.typeId() == QMetaType::QDateTime)
            return FormatReadableDateTime(value.toDateTime());
        if (value.typeId() == QMetaType::QDate)
            return FormatReadableDateTime(value.toDate());
        // A time-of-day value is shown as the date of day 0 (kZeroDate) and not as its time.
        if (value.typeId() == QMetaType::QTime)
            return FormatReadableDateTime(kZeroDate);
        return value.toString().trimmed();
    default:
        return value.toString().trimmed();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// TAttachedItem

qint64 TAttachedItem::Value() const
{
    // Gives -1 both when nothing is attached and when an object is attached instead of a code
    // item.
    const TBaseInfo* info = Info();
    return info ? info->ID : -1;
}

void TAttachedItem::SetValue(qint64 value)
{
    // An empty item first becomes a zeroed code item so the write has something to land in; an
    // attached object makes the write do nothing.
    if (IsEmpty())
        fItem = TBaseInfo{};
    if (auto* info = std::get_if<TBaseInfo>(&fItem))
        info->ID = value;
}

QString TAttachedItem::SysCode() const
{
    const TBaseInfo* info = Info();
    return info ? info->SysCode : QString();
}

void TAttachedItem::SetSysCode(const QString& code)
{
    if (IsEmpty())
        fItem = TBaseInfo{};
    if (auto* info = std::get_if<TBaseInfo>(&fItem))
        info->SysCode = code.trimmed();
}

TFieldObject* TAttachedItem::Object() const
{
    const auto* object = std::get_if<std::unique_ptr<TFieldObject>>(&fItem);
    return object ? object->get() : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// IDataField

int IDataField::ColumnOf(const IFieldRow& row)
{
    // The index found by name is stored in FieldInfo, so later rows reuse it without another
    // lookup. A name the row lacks stores -1, so the lookup is tried again on the next call. An
    // empty name never looks anything up.
    if (fFieldInfo.FieldIndex == -1) {
        if (fFieldInfo.FieldName.isEmpty())
            return -1;
        fFieldInfo.FieldIndex = row.FindField(fFieldInfo.FieldName);
    }
    return fFieldInfo.FieldIndex;
}

void IDataField::AssignValue(const IFieldRow& row)
{
    // Clearing comes first, so a field with no matching column ends up empty rather than keeping
    // the previous row's value.
    ClearForAssign();
    const int column = ColumnOf(row);
    if (column < 0)
        return;
    LoadColumn(row, column);
}

// ---------------------------------------------------------------------------------------------------------------
// TDataEdit

TDataEdit::TDataEdit(QWidget* parent) : QLineEdit(parent)
{
}

void TDataEdit::Add(const QString& text, std::unique_ptr<TFieldObject> object)
{
    fItem.Attach(std::move(object));
    // The untrimmed text is compared with the current text; only when they differ is the trimmed
    // text set, so text that already matches is not reset.
    if (this->text() != text)
        setText(text.trimmed());
}

void TDataEdit::Add(const QString& text, const TBaseInfo& info)
{
    fItem.Attach(info);
    if (this->text() != text)
        setText(text.trimmed());
}

void TDataEdit::AddRecord(const QString& text, TNodeData record)
{
    // Unlike Add, the text is set as given, without trimming or comparing, and the attached item
    // is left alone.
    fRecord = std::move(record);
    setText(text);
}

void TDataEdit::Clean()
{
    clear();
    fItem.Release();
}

void TDataEdit::LoadColumn(const IFieldRow& row, int column)
{
    setText(EditFieldText(row.Kind(column), row.Value(column), FieldInfo().CtrlDataType, fMask));
}

// ---------------------------------------------------------------------------------------------------------------
// TDataMemo

TDataMemo::TDataMemo(QWidget* parent) : QPlainTextEdit(parent)
{
}

void TDataMemo::Add(const QString& text, std::unique_ptr<TFieldObject> object)
{
    fItem.Attach(std::move(object));
    if (toPlainText() != text)
        setPlainText(text);
}

void TDataMemo::Clean()
{
    clear();
    fItem.Release();
}

void TDataMemo::LoadColumn(const IFieldRow& row, int column)
{
    setPlainText(row.Value(column).toString().trimmed());
}

// ---------------------------------------------------------------------------------------------------------------
// TDataCombo

TDataCombo::TDataCombo(QWidget* parent) : QComboBox(parent)
{
}

void TDataCombo::AddEntry(const QString& text, const TBaseInfo& info)
{
    addItem(text, QVariant::fromValue(info));
}

int TDataCombo::Value() const
{
    const QVariant data = itemData(currentIndex());
    if (currentIndex() < 0 || !data.canConvert<TBaseInfo>())
        return -1;
    // The ID is cut to its low 32 bits before the comparison, so an ID of 2^32+5 reads as 5.
    // FindIndex compares the same way.
    return static_cast<int>(static_cast<quint32>(data.value<TBaseInfo>().ID));
}

void TDataCombo::SetValue(int value)
{
    // Clearing the selection and the edit text first means a value with no entry (FindIndex -1)
    // leaves nothing selected.
    setCurrentIndex(-1);
    setEditText(QString());
    setCurrentIndex(FindIndex(value));
}

QString TDataCombo::SysCode() const
{
    const QVariant data = itemData(currentIndex());
    return currentIndex() >= 0 && data.canConvert<TBaseInfo>() ? data.value<TBaseInfo>().SysCode : QString();
}

void TDataCombo::SetSysCode(const QString& code)
{
    setCurrentIndex(-1);
    setEditText(QString());
    for (int i = 0; i < count(); ++i) {
        const QVariant data = itemData(i);
        // The match is exact (case and spaces count), and the first matching entry wins.
        if (data.canConvert<TBaseInfo>() && data.value<TBaseInfo>().SysCode == code) {
            setCurrentIndex(i);
            return;
        }
    }
}

int TDataCombo::FindIndex(int value) const
{
    for (int i = 0; i < count(); ++i) {
        const QVariant data = itemData(i);
        if (data.canConvert<TBaseInfo>() && static_cast<int>(static_cast<quint32>(data.value<TBaseInfo>().ID)) == value)
            return i;
    }
    return -1;
}

void TDataCombo::RealisePointers()
{
    // The entries stay but carry no data, so Value reads -1 and SysCode reads empty afterwards.
    for (int i = 0; i < count(); ++i)
        setItemData(i, QVariant());
}

bool TDataCombo::IsFilled() const
{
    const QString shown = currentIndex() >= 0 ? currentText() : (isEditable() ? currentText() : placeholderText());
    // With no selection Value is -1, so an entry with an ID of 0 or above must be selected and its
    // text must be non-empty.
    return Value() >= 0 && !shown.isEmpty();
}

void TDataCombo::ClearForAssign()
{
    setCurrentIndex(-1);
    // The placeholder is cleared too, so text that an empty list showed for the previous row does
    // not linger.
    setPlaceholderText(QString());
}

void TDataCombo::LoadColumn(const IFieldRow& row, int column)
{
    const QVariant value = row.Value(column);
    if (row.Kind(column) == TColumnKind::Int32) {
        // A NULL integer selects ID 0. Every other kind is matched by its text against the
        // entries' codes.
        SetValue(value.isNull() ? 0 : value.toInt());
        return;
    }
    const QString text = value.toString();
    if (count() == 0) {
        // A list without entries still shows what the row holds.
        if (isEditable())
            setEditText(text);
        else
            setPlaceholderText(text);
        return;
    }
    SetSysCode(text);
}

// ---------------------------------------------------------------------------------------------------------------
// TDataCheck

TDataCheck::TDataCheck(QWidget* parent) : QCheckBox(parent)
{
}

void TDataCheck::SetStoredColor(const QColor& color)
{
    fStoredColor = color;
    ApplyStoredColor();
}

void TDataCheck::ApplyStoredColor()
{
    // An invalid colour applies nothing and leaves the current palette as it is. The colour is
    // applied again after focus-in and mouse release so it stays on the box.
    if (!fStoredColor.isValid())
        return;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, fStoredColor);
    setPalette(palette);
    setAutoFillBackground(true);
}

void TDataCheck::LoadColumn(const IFieldRow& row, int column)
{
    const QVariant value = row.Value(column);
    // Other kinds leave the check state unchanged. Because ClearForAssign does nothing, a row
    // without the column also keeps the previous state. A NULL integer reads as 0, which is
    // unchecked.
    switch (row.Kind(column)) {
    case TColumnKind::Boolean:
        setChecked(value.toBool());
        break;
    case TColumnKind::Int32:
        setChecked(value.toInt() > 0);
        break;
    case TColumnKind::FixedChar:
        setChecked(value.toString().trimmed() == QStringLiteral("Y"));
        break;
    default:
        break;
    }
}

void TDataCheck::focusInEvent(QFocusEvent* event)
{
    QCheckBox::focusInEvent(event);
    ApplyStoredColor();
}

void TDataCheck::mouseReleaseEvent(QMouseEvent* event)
{
    QCheckBox::mouseReleaseEvent(event);
    ApplyStoredColor();
}

// ---------------------------------------------------------------------------------------------------------------
// Panels

namespace {

const QColor kMissingColor(Qt::red);

QLabel* FindLabel(QWidget* panel, const QString& name)
{
    // The first label found among all descendants whose object name matches, ignoring letter case;
    // nullptr for an empty name or no match.
    if (name.isEmpty())
        return nullptr;
    const QList<QLabel*> labels = panel->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return label;
    }
    return nullptr;
}

void MarkLabel(QLabel* label, bool missing)
{
    QPalette palette = label->palette();
    // The normal colour comes from the application palette for the label, not from the label's own
    // palette, so a label that was red goes back to the standard text colour.
    const QColor normal = QApplication::palette(label).color(QPalette::WindowText);
    palette.setColor(QPalette::WindowText, missing ? kMissingColor : normal);
    label->setPalette(palette);
}

} // namespace

void LoadPanel(QWidget* panel, const IFieldRow& row)
{
    // findChildren is recursive, so fields in nested containers are loaded too; widgets that are
    // not data fields are skipped.
    const QList<QWidget*> widgets = panel->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (auto* field = dynamic_cast<IDataField*>(widget))
            field->AssignValue(row);
    }
}

QList<QWidget*> MissingRequiredFields(QWidget* panel)
{
    QList<QWidget*> missing;
    const QList<QWidget*> widgets = panel->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        auto* field = dynamic_cast<IDataField*>(widget);
        if (!field || !field->FieldInfo().Required)
            continue;
        const bool filled = field->IsFilled();
        // Labels are marked both ways, so a label that turned red on an earlier check goes back to
        // normal once its field is filled.
        if (QLabel* label = FindLabel(panel, field->FieldInfo().Linked))
            MarkLabel(label, !filled);
        if (!filled)
            missing << widget;
    }
    return missing;
}

QList<QWidget*> UnfilledRequiredFields(QWidget* panel)
{
    QList<QWidget*> unfilled;
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        const auto* field = dynamic_cast<const IDataField*>(widget);
        if (field && field->FieldInfo().Required && !field->IsFilled())
            unfilled << widget;
    }
    return unfilled;
}

bool CheckRequiredFields(QWidget* panel)
{
    if (MissingRequiredFields(panel).isEmpty())
        return true;
    TMessageBox::Warning(panel->window(), kRequiredFieldsMessage);
    return false;
}

void HoldFieldsToColumns(QWidget* panel, const QHash<QString, int>& lengths)
{
    for (TDataEdit* edit : panel->findChildren<TDataEdit*>()) {
        // Names are looked up in upper case. A column that is missing reads 0 and leaves the field
        // alone. The limit only ever shrinks: a column of 30 brings the default 32767 down to 30,
        // while a field already limited to 10 keeps 10.
        const int length = lengths.value(edit->FieldInfo().FieldName.toUpper(), 0);
        if (length > 0 && edit->maxLength() > length)
            edit->setMaxLength(length);
    }
}

bool IsLabelMarkedMissing(const QLabel* label)
{
    // A label counts as missing only when its text colour equals the exact red that MarkLabel
    // sets.
    return label && label->palette().color(QPalette::WindowText) == kMissingColor;
}

QLabel* MakeFormHeading(const QString& text, QWidget* parent)
{
    auto* heading = new QLabel(text, parent);
    heading->setObjectName(QStringLiteral("lblHeading"));
    QFont bold = heading->font();
    bold.setBold(true);
    // The font grows to 1.2 times its point size, so a 10 pt font becomes 12 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    heading->setFont(bold);
    return heading;
}

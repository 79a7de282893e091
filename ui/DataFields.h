#pragma once

#include "common/BaseInfo.h"
#include "storage/NodeData.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVariant>
#include <memory>
#include <variant>

class TFBQuery;
class QLabel;

// How an edit field formats a floating-point value.
enum TCtrlDataType
{
    cdt_None,
    cdt_Text,
    cdt_Int,
    cdt_Float,
    cdt_Date,
};

// The description every form field carries: which column of the form's query it shows, whether it must be
// filled, and which label names it. Forms keep a constant table of them.
struct TFieldInfo
{
    // Position of the column in the query row; -1: looked up by FieldName on first use and kept.
    int FieldIndex = -1;
    QString FieldName;
    QString FieldCaption;
    bool Visible = false;
    bool Required = false;
    // Object name of the label that turns red when the field is missing.
    QString Linked;
    TCtrlDataType CtrlDataType = cdt_None;
};

// What a field needs to know of a column to show it.
enum class TColumnKind
{
    Float,     // DOUBLE PRECISION, FLOAT, scaled NUMERIC / DECIMAL
    DateTime,  // DATE, TIME, TIMESTAMP
    Int32,     // INTEGER
    Boolean,   // BOOLEAN
    FixedChar, // CHAR(n)
    Other,     // everything else, read as text
};

// One row of a query as the fields read it. Tests and forms without a database may supply their own rows.
class IFieldRow
{
public:
    virtual ~IFieldRow() = default;
    // The column's position, -1 when the row has none of that name (letter case ignored).
    virtual int FindField(const QString& name) const = 0;
    virtual TColumnKind Kind(int index) const = 0;
    // Null for SQL NULL.
    virtual QVariant Value(int index) const = 0;
};

// The current row of an open statement.
class TQueryRow : public IFieldRow
{
public:
    explicit TQueryRow(const TFBQuery& query) : fQuery(query) {}
    int FindField(const QString& name) const override;
    TColumnKind Kind(int index) const override;
    QVariant Value(int index) const override;

private:
    const TFBQuery& fQuery;
};

// The text an edit field shows for a column value: floats by data type and mask, dates as "dd.MM.yyyy",
// anything else trimmed. Null gives empty text.
QString EditFieldText(TColumnKind kind, const QVariant& value, TCtrlDataType dataType, const QString& mask);
// A number formatted with a mask of '0' (digit always shown), '#' (digit when significant), one '.' (the
// decimal separator) and ',' (thousands grouping), using the process-wide separators. "0.00" when mask is empty.
QString FormatFloatMask(double value, const QString& mask);

// An object attached to an edit or memo field instead of a code item (the field owns it).
class TFieldObject
{
public:
    virtual ~TFieldObject() = default;
};

// The item attached to an edit or memo field: nothing, a code item, or an owned object. Value and SysCode
// read and write the code item; with an object attached they read -1 / empty and writing does nothing.
class TAttachedItem
{
public:
    qint64 Value() const;
    void SetValue(qint64 value);
    QString SysCode() const;
    void SetSysCode(const QString& code);

    const TBaseInfo* Info() const { return std::get_if<TBaseInfo>(&fItem); }
    TFieldObject* Object() const;
    void Attach(TBaseInfo info) { fItem = std::move(info); }
    void Attach(std::unique_ptr<TFieldObject> object) { fItem = std::move(object); }
    void Release() { fItem = std::monostate{}; }
    bool IsEmpty() const { return std::holds_alternative<std::monostate>(fItem); }

private:
    std::variant<std::monostate, TBaseInfo, std::unique_ptr<TFieldObject>> fItem;
};

// What every data-bound field offers the panel helpers.
class IDataField
{
public:
    virtual ~IDataField() = default;
    TFieldInfo& FieldInfo() { return fFieldInfo; }
    const TFieldInfo& FieldInfo() const { return fFieldInfo; }
    void SetFieldInfo(const TFieldInfo& info) { fFieldInfo = info; }
    // Loads the field from the row's column (FieldIndex, or FieldName on first use).
    void AssignValue(const IFieldRow& row);
    // Whether a required field counts as filled; fields that are not required always do.
    virtual bool IsFilled() const = 0;

protected:
    // The column of the row for this field, -1 when there is none (the field then stays cleared).
    int ColumnOf(const IFieldRow& row);
    virtual void ClearForAssign() = 0;
    virtual void LoadColumn(const IFieldRow& row, int column) = 0;

private:
    TFieldInfo fFieldInfo;
};

// Edit field: text, an attached code item or object, an attached record, alignment and number mask.
class TDataEdit : public QLineEdit, public IDataField
{
    Q_OBJECT

public:
    explicit TDataEdit(QWidget* parent = nullptr);

    qint64 Value() const { return fItem.Value(); }
    void SetValue(qint64 value) { fItem.SetValue(value); }
    QString SysCode() const { return fItem.SysCode(); }
    void SetSysCode(const QString& code) { fItem.SetSysCode(code); }
    const TAttachedItem& ObjInfo() const { return fItem; }

    // Attaches the object (releasing the previous item); the text becomes `text` trimmed when it differs.
    void Add(const QString& text, std::unique_ptr<TFieldObject> object);
    void Add(const QString& text, const TBaseInfo& info);
    // Attaches a record (releasing the previous one) and sets the text.
    void AddRecord(const QString& text, TNodeData record);
    const TNodeData& Record() const { return fRecord; }

    // Empties the text and releases the attached item.
    void Clean();
    void CleanObject() { fItem.Release(); }

    const QString& Mask() const { return fMask; }
    void SetMask(const QString& mask) { fMask = mask; }

    bool IsFilled() const override { return !text().isEmpty(); }

protected:
    void ClearForAssign() override { clear(); }
    void LoadColumn(const IFieldRow& row, int column) override;

private:
    TAttachedItem fItem;
    TNodeData fRecord;
    QString fMask = QStringLiteral("0.00");
};

// Memo field: lines of text and an attached code item or object.
class TDataMemo : public QPlainTextEdit, public IDataField
{
    Q_OBJECT

public:
    explicit TDataMemo(QWidget* parent = nullptr);

    qint64 Value() const { return fItem.Value(); }
    void SetValue(qint64 value) { fItem.SetValue(value); }
    QString SysCode() const { return fItem.SysCode(); }
    void SetSysCode(const QString& code) { fItem.SetSysCode(code); }
    const TAttachedItem& ObjInfo() const { return fItem; }

    void Add(const QString& text, std::unique_ptr<TFieldObject> object);
    void Clean();
    void CleanObject() { fItem.Release(); }

    bool IsFilled() const override { return !toPlainText().isEmpty(); }

protected:
    void ClearForAssign() override { clear(); }
    void LoadColumn(const IFieldRow& row, int column) override;

private:
    TAttachedItem fItem;
};

// Drop-down list whose entries each carry a TBaseInfo (ID = the entry's number, SysCode = its code).
class TDataCombo : public QComboBox, public IDataField
{
    Q_OBJECT

public:
    explicit TDataCombo(QWidget* parent = nullptr);

    void AddEntry(const QString& text, const TBaseInfo& info);

    // The selected entry's ID (low 32 bits); -1 with no selection or an entry without an item.
    int Value() const;
    // Clears text and selection, then selects the first entry with that ID (none when absent).
    void SetValue(int value);
    QString SysCode() const;
    // Clears text and selection, then selects the first entry whose code is exactly `code`.
    void SetSysCode(const QString& code);
    int FindIndex(int value) const;
    // Releases every entry's item (the entries stay, without items).
    void RealisePointers();

    // Filled when an entry with an ID of 0 or above is selected and the text is not empty.
    bool IsFilled() const override;

protected:
    void ClearForAssign() override;
    void LoadColumn(const IFieldRow& row, int column) override;
};

// Check box: checked from a Boolean, a positive integer or a "Y"; may keep a colour of its own.
class TDataCheck : public QCheckBox, public IDataField
{
    Q_OBJECT

public:
    explicit TDataCheck(QWidget* parent = nullptr);

    QColor StoredColor() const { return fStoredColor; }
    // Also applies the colour now; an invalid colour means none.
    void SetStoredColor(const QColor& color);

    bool IsFilled() const override { return true; }

protected:
    void ClearForAssign() override {}
    void LoadColumn(const IFieldRow& row, int column) override;
    void focusInEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ApplyStoredColor();
    QColor fStoredColor;
};

// Loads every data field on the panel (and below it) from the row.
void LoadPanel(QWidget* panel, const IFieldRow& row);

// The required-field check of a panel: every required field's linked label (found on the panel by object
// name, letter case ignored) gets the normal colour when the field is filled and red when not; when any is
// missing, "Има непопълнени задължителни полета." is shown once and the answer is false.
bool CheckRequiredFields(QWidget* panel);
// The same without the message: the fields that are missing.
QList<QWidget*> MissingRequiredFields(QWidget* panel);
// The required fields of the panel not filled yet, in the panel's order, leaving the labels as they are (where the
// keyboard should go next, not a verdict).
QList<QWidget*> UnfilledRequiredFields(QWidget* panel);
// Holds every edit field of the panel to the length of its column (FieldName, letter case ignored) in `lengths`
// (column name in upper case → characters, as db/ColumnLengths.h reads them); a field's own smaller limit stays.
void HoldFieldsToColumns(QWidget* panel, const QHash<QString, int>& lengths);

// Whether a label is shown as missing (red).
bool IsLabelMarkedMissing(const QLabel* label);

// The bold, slightly larger heading line at the top of a form ("lblHeading").
QLabel* MakeFormHeading(const QString& text, QWidget* parent);

inline const QString kRequiredFieldsMessage = QStringLiteral("Има непопълнени задължителни полета.");

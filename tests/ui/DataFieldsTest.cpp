// Data-bound form fields: what each kind shows for a column of a real query row, the code items behind
// them, and the required-field check of a panel.
#include "ui/DataFields.h"

#include "TestSupport.h"
#include "common/FormatSettings.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "ui/MessageBox.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// One row of the EditFieldText table: a column kind and raw value as a query would hand them over,
// the control's data type and mask, and the exact text the field must show.
struct TextCase
{
    // Becomes the test's name suffix through the lambda at the end of the instantiation, so it
    // must be unique and hold only letters, digits and underscores.
    const char* name;
    TColumnKind kind;
    QVariant value;
    TCtrlDataType type;
    // An empty mask leaves the format to the data type: 1234.5 with cdt_Float and "" shows
    // "1234.50", while cdt_None gives the shortest form, "0.1" or "10000000".
    const char* mask;
    const char* expected;
};

// Empty on purpose: it only gives TEST_P a fixture that carries a TextCase parameter.
class EditTextCases : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(EditTextCases, ShowsTheColumnAsTheFormExpects)
{
    // The restorer puts the format settings back when the case ends, so the regional settings set
    // on the next line do not leak into other tests.
    TFormatSettingsRestorer restore;
    InitializeRegionalSettings();
    const TextCase& c = GetParam();
    // The expected texts assume those regional settings: a space between thousands, a dot before
    // decimals and day.month.year dates, as in "-1 234 567.89" and "05.03.2021".
    EXPECT_EQ(EditFieldText(c.kind, c.value, c.type, QString::fromUtf8(c.mask)), QString::fromUtf8(c.expected));
}

// Worked cases: the mask "0.0" turns 2.675 into "2.7", cdt_Int rounds 41.6 up to "42" instead of
// cutting it to 41, a null value shows "" whatever the type, a timestamp keeps only its date, and
// text loses its outer spaces.
INSTANTIATE_TEST_SUITE_P(
    Fields, EditTextCases,
    ::testing::Values(TextCase{"FloatEmptyMaskTwoDecimals", TColumnKind::Float, 1234.5, cdt_Float, "", "1234.50"},
                      TextCase{"FloatMaskRounds", TColumnKind::Float, 2.675, cdt_Float, "0.0", "2.7"},
                      TextCase{"FloatGroupedMask", TColumnKind::Float, -1234567.891, cdt_Float, "#,##0.00",
                               "-1 234 567.89"},
                      TextCase{"FloatOptionalDecimals", TColumnKind::Float, 3.5, cdt_Float, "0.##", "3.5"},
                      TextCase{"FloatAsInt", TColumnKind::Float, 41.6, cdt_Int, "", "42"},
                      TextCase{"FloatShortest", TColumnKind::Float, 0.1, cdt_None, "", "0.1"},
                      TextCase{"FloatShortestLarge", TColumnKind::Float, 1.0e7, cdt_None, "", "10000000"},
                      TextCase{"NullFloat", TColumnKind::Float, QVariant(), cdt_Float, "", ""},
                      TextCase{"NullInt", TColumnKind::Float, QVariant(), cdt_Int, "", ""},
                      TextCase{"NullNone", TColumnKind::Float, QVariant(), cdt_None, "", ""},
                      TextCase{"TimestampShowsDateOnly", TColumnKind::DateTime,
                               QDateTime(QDate(2021, 3, 5), QTime(12, 0)), cdt_None, "", "05.03.2021"},
                      TextCase{"DateColumn", TColumnKind::DateTime, QDate(1999, 12, 31), cdt_None, "", "31.12.1999"},
                      TextCase{"TextTrimmed", TColumnKind::Other, QStringLiteral("  Иван  "), cdt_None, "", "Иван"}),
    [](const auto& info) { return std::string(info.param.name); });

// A real row from an embedded database: the column kinds come from the server's description of the result.
class QueryRowFields : public ::testing::Test
{
protected:
    // Each test gets a new database inside its own application directory and one open row to read
    // from.
    void SetUp() override
    {
        TFBConnectParams params = DefaultConnectParams();
        QDir().mkpath(app.File(QStringLiteral("data")));
        TFBDatabase::Create(params);
        // The system table has a single row, so the query yields one row of ten columns in the
        // order F, N, TS, FN, I, CODE, YN, B, ZERO, NOTE; CODE therefore sits at index 5.
        query = OpenQuery(
            QStringLiteral("SELECT CAST(1234.5 AS DOUBLE PRECISION) AS F, CAST(12.30 AS NUMERIC(15,2)) AS N, "
                           "CAST('2021-03-05 12:00:00' AS TIMESTAMP) AS TS, CAST(NULL AS DOUBLE PRECISION) AS FN, "
                           "7 AS I, CAST('LZ' AS VARCHAR(10)) AS CODE, CAST('Y' AS CHAR(1)) AS YN, "
                           "TRUE AS B, 0 AS ZERO, CAST('  бележка  ' AS VARCHAR(40)) AS NOTE FROM RDB$DATABASE"),
            std::nullopt);
        row = std::make_unique<TQueryRow>(*query);
    }
    void TearDown() override
    {
        // The query is released before the connection singleton is freed, so it never outlives the
        // connection.
        query.reset();
        TFBConnection::InstanceFree();
    }

    // Only the name and data type are filled in; FieldIndex keeps its default until AssignValue
    // looks the column up by name.
    static TFieldInfo Field(const char* name, TCtrlDataType type = cdt_None)
    {
        TFieldInfo info;
        info.FieldName = QString::fromLatin1(name);
        info.CtrlDataType = type;
        return info;
    }

    // Declared before query and row, so it is built before them and destroyed after them.
    testsupport::ScopedAppDir app;
    std::unique_ptr<TFBQuery> query;
    std::unique_ptr<TQueryRow> row;
};

TEST_F(QueryRowFields, EditFieldsFormatByColumnKind)
{
    struct Case
    {
        const char* column;
        TCtrlDataType type;
        const char* expected;
    };
    const Case cases[] = {{"F", cdt_Float, "1234.50"}, {"F", cdt_Int, "1235"},         {"F", cdt_None, "1234.5"},
                          {"N", cdt_Float, "12.30"},   {"TS", cdt_None, "05.03.2021"}, {"FN", cdt_Float, ""},
                          {"I", cdt_Float, "7"},       {"NOTE", cdt_None, "бележка"}};
    for (const Case& c : cases) {
        TDataEdit edit;
        // An empty mask, so cdt_Float falls back to its two decimals.
        edit.SetMask(QString());
        // Seeding "old" shows that AssignValue replaces the text, and for the null FN column that
        // it clears it rather than keeping the old value.
        edit.setText(QStringLiteral("old"));
        edit.SetFieldInfo(Field(c.column, c.type));
        edit.AssignValue(*row);
        EXPECT_EQ(edit.text(), QString::fromUtf8(c.expected)) << c.column;
    }
}

TEST_F(QueryRowFields, FieldIndexIsLookedUpOnceAndUnknownColumnsLeaveTheFieldCleared)
{
    TDataEdit edit;
    edit.SetFieldInfo(Field("CODE"));
    edit.AssignValue(*row);
    // CODE is the sixth column, so the lookup stores 5.
    EXPECT_EQ(edit.FieldInfo().FieldIndex, 5);

    TDataEdit missing;
    missing.setText(QStringLiteral("old"));
    // An unknown column does not keep "old"; the field is emptied.
    missing.SetFieldInfo(Field("NO_SUCH_COLUMN"));
    missing.AssignValue(*row);
    EXPECT_TRUE(missing.text().isEmpty());

    TDataEdit unnamed;
    unnamed.setText(QStringLiteral("old"));
    // With no FieldInfo set at all, the field is emptied as well.
    unnamed.AssignValue(*row);
    EXPECT_TRUE(unnamed.text().isEmpty());
}

TEST_F(QueryRowFields, ComboSelectsByValueOrCode)
{
    TDataCombo combo;
    // The placeholder entry carries ID 0 and uses its caption as its code.
    combo.AddEntry(QStringLiteral("( Не е избрано )"), {0, QStringLiteral("( Не е избрано )"), {}});
    combo.AddEntry(QStringLiteral("Седем"), {7, QStringLiteral("07"), {}});
    combo.AddEntry(QStringLiteral("Лъв"), {3, QStringLiteral("LV"), {}});

    combo.SetFieldInfo(Field("I"));
    combo.AssignValue(*row);
    EXPECT_EQ(combo.currentText(), QStringLiteral("Седем"));
    EXPECT_EQ(combo.Value(), 7);
    EXPECT_EQ(combo.SysCode(), QStringLiteral("07"));

    // A code no entry has: nothing selected, empty text.
    TDataCombo unknown;
    unknown.AddEntry(QStringLiteral("Лъв"), {3, QStringLiteral("LV"), {}});
    // Selecting an entry first shows that the assignment clears the selection, rather than only
    // leaving it unset.
    unknown.setCurrentIndex(0);
    unknown.SetFieldInfo(Field("CODE"));
    // CODE holds 'LZ', which no entry's ID or code matches, so index, text, value and code all
    // read as unselected.
    unknown.AssignValue(*row);
    EXPECT_EQ(unknown.currentIndex(), -1);
    EXPECT_TRUE(unknown.currentText().isEmpty());
    EXPECT_EQ(unknown.Value(), -1);
    EXPECT_TRUE(unknown.SysCode().isEmpty());

    // Without entries the column text is what the list shows.
    TDataCombo empty;
    empty.SetFieldInfo(Field("CODE"));
    empty.AssignValue(*row);
    // A combo without entries cannot select anything: a non-editable one shows the column text as
    // placeholder, while an editable one takes it as its current text.
    EXPECT_EQ(empty.placeholderText(), QStringLiteral("LZ"));
    TDataCombo editable;
    editable.setEditable(true);
    editable.SetFieldInfo(Field("CODE"));
    editable.AssignValue(*row);
    EXPECT_EQ(editable.currentText(), QStringLiteral("LZ"));
}

TEST_F(QueryRowFields, CheckBoxFollowsTheColumnType)
{
    struct Case
    {
        const char* column;
        bool initially;
        bool expected;
    };
    // Nonzero I, 'Y' and TRUE tick the box, and ZERO unticks it. The text column NOTE leaves the
    // box as it was, ticked or not.
    const Case cases[] = {{"I", false, true}, {"ZERO", true, false}, {"YN", false, true},
                          {"B", false, true}, {"NOTE", true, true},  {"NOTE", false, false}};
    for (const Case& c : cases) {
        TDataCheck check;
        check.setChecked(c.initially);
        check.SetFieldInfo(Field(c.column));
        check.AssignValue(*row);
        EXPECT_EQ(check.isChecked(), c.expected) << c.column;
    }
}

TEST_F(QueryRowFields, PanelLoadsEveryFieldBelowIt)
{
    QWidget panel;
    // The edit sits one level below the panel, so LoadPanel must search nested children and not
    // only direct ones.
    auto* inner = new QWidget(&panel);
    auto* edit = new TDataEdit(inner);
    edit->SetFieldInfo(Field("TS"));
    auto* memo = new TDataMemo(&panel);
    memo->SetFieldInfo(Field("NOTE"));
    LoadPanel(&panel, *row);
    EXPECT_EQ(edit->text(), QStringLiteral("05.03.2021"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("бележка"));
}

// Raises the caller's counter when it is destroyed, so a test can see when an attached object is
// freed.
class TNote : public TFieldObject
{
public:
    explicit TNote(int* destroyed) : fDestroyed(destroyed) {}
    ~TNote() override { ++*fDestroyed; }

private:
    int* fDestroyed;
};

TEST(AttachedItems, ObjectAttachedEditKeepsValueMinusOne)
{
    // Declared before the edit, so the counter still exists when the edit's destructor frees the
    // second TNote at the end of the test.
    int destroyed = 0;
    TDataEdit edit;
    // The text is trimmed, and while an object is attached the value reads -1 and writes of value
    // or code are ignored.
    edit.Add(QStringLiteral("  текст "), std::make_unique<TNote>(&destroyed));
    EXPECT_EQ(edit.text(), QStringLiteral("текст"));
    EXPECT_EQ(edit.Value(), -1);
    edit.SetValue(5);
    edit.SetSysCode(QStringLiteral("X"));
    EXPECT_EQ(edit.Value(), -1);
    EXPECT_TRUE(edit.SysCode().isEmpty());
    EXPECT_NE(edit.ObjInfo().Object(), nullptr);

    // Clean destroys the attached object exactly once and empties the text.
    edit.Clean();
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(edit.text().isEmpty());

    // Without an item, writing creates a code item.
    edit.SetSysCode(QStringLiteral("  BG "));
    edit.SetValue(12);
    EXPECT_EQ(edit.Value(), 12);
    EXPECT_EQ(edit.SysCode(), QStringLiteral("BG"));
    // Attaching an object releases the code item.
    edit.Add(QStringLiteral("x"), std::make_unique<TNote>(&destroyed));
    EXPECT_EQ(edit.Value(), -1);
}

TEST(AttachedItems, ComboValueReadsLow32BitsAndReleasedEntriesReadMinusOne)
{
    TDataCombo combo;
    // The ID is 2^32 + 9 = 4294967305; only the low 32 bits are read, giving 9.
    combo.AddEntry(QStringLiteral("голям"), {(qint64(1) << 32) + 9, QStringLiteral("B"), {}});
    combo.setCurrentIndex(0);
    EXPECT_EQ(combo.Value(), 9);
    // The search uses the same 32-bit value, so 9 finds the entry and 10 does not.
    EXPECT_EQ(combo.FindIndex(9), 0);
    EXPECT_EQ(combo.FindIndex(10), -1);
    // Once the entries' data is released, the selected entry reads -1 and an empty code.
    combo.RealisePointers();
    EXPECT_EQ(combo.Value(), -1);
    EXPECT_TRUE(combo.SysCode().isEmpty());
}

// A form panel: a required edit, a required list and their labels.
class RequiredPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drains message texts left by earlier tests, so each test sees only its own.
        TMessageBox::TakeShownTexts();
        auto* layout = new QVBoxLayout(&panel);
        nameLabel = new QLabel(QStringLiteral("Име"), &panel);
        nameLabel->setObjectName(QStringLiteral("lblName"));
        kindLabel = new QLabel(QStringLiteral("Вид"), &panel);
        kindLabel->setObjectName(QStringLiteral("lblKind"));
        name = new TDataEdit(&panel);
        kind = new TDataCombo(&panel);
        // Left unrequired and empty: it must not count as missing, which is why only the list is
        // returned further down.
        auto* optional = new TDataEdit(&panel);
        for (QWidget* w :
             {static_cast<QWidget*>(nameLabel), static_cast<QWidget*>(name), static_cast<QWidget*>(kindLabel),
              static_cast<QWidget*>(kind), static_cast<QWidget*>(optional)})
            layout->addWidget(w);
        TFieldInfo nameInfo;
        nameInfo.Required = true;
        nameInfo.Linked = QStringLiteral("LBLNAME"); // letter case is ignored
        name->SetFieldInfo(nameInfo);
        TFieldInfo kindInfo;
        kindInfo.Required = true;
        kindInfo.Linked = QStringLiteral("lblKind");
        kind->SetFieldInfo(kindInfo);
        kind->AddEntry(QStringLiteral("( Не е избрано )"), {0, QStringLiteral("( Не е избрано )"), {}});
        // Note that no entry is selected explicitly here; each test sets the list's index itself.
        kind->AddEntry(QStringLiteral("Първи"), {1, QStringLiteral("1"), {}});
    }

    QWidget panel;
    QLabel* nameLabel = nullptr;
    QLabel* kindLabel = nullptr;
    TDataEdit* name = nullptr;
    TDataCombo* kind = nullptr;
};

TEST_F(RequiredPanel, MissingFieldsTurnTheirLabelsRedWithOneMessage)
{
    // Both required fields are empty, so both labels turn red but only one message box appears,
    // answered in advance with Ok.
    kind->setCurrentIndex(-1);
    TMessageBox::SetNextAnswer(QMessageBox::Ok);
    EXPECT_FALSE(CheckRequiredFields(&panel));
    EXPECT_TRUE(IsLabelMarkedMissing(nameLabel));
    EXPECT_TRUE(IsLabelMarkedMissing(kindLabel));
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("Има непопълнени задължителни полета.")});

    // "( Не е избрано )" has ID 0: the list counts as filled.
    name->setText(QStringLiteral("д-р Иванов"));
    kind->setCurrentIndex(0);
    // The passing check also takes away the red marks left by the failed one.
    EXPECT_TRUE(CheckRequiredFields(&panel));
    EXPECT_FALSE(IsLabelMarkedMissing(nameLabel));
    EXPECT_FALSE(IsLabelMarkedMissing(kindLabel));
    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());
}

TEST_F(RequiredPanel, OnlyTheMissingOneIsMarked)
{
    name->setText(QStringLiteral("д-р Иванов"));
    kind->setCurrentIndex(-1);
    // Only the list is returned and marked; the filled edit and its label stay untouched.
    EXPECT_EQ(MissingRequiredFields(&panel), QList<QWidget*>{kind});
    EXPECT_FALSE(IsLabelMarkedMissing(nameLabel));
    EXPECT_TRUE(IsLabelMarkedMissing(kindLabel));
}

} // namespace

// The report template expander: values escaped, repeated and named parts, names looked up from the line outwards,
// and a malformed template refused with the line it fails on.
#include "ui/ReportTemplate.h"

#include "TestSupport.h"
#include "common/Errors.h"

namespace {

// Builds one row of wr_Rows with two values and the part Child1, which is shown only when notes is
// non-empty: "Аспирин" with empty notes hides Child1, while "Аналгин" with "след храна" shows it.
TReportScope Line(const QString& description, const QString& notes)
{
    TReportScope line;
    line.Values = {{QStringLiteral("MEDICATION_DESCRIPTION"), description}, {QStringLiteral("NOTES"), notes}};
    line.Parts = {{QStringLiteral("Child1"), !notes.isEmpty()}};
    return line;
}

// Holds the shared data for the cases. The patient name contains every character that must be
// escaped, SUPPLEMENTS is empty, Footer1 is hidden, and only the second of the two rows has notes;
// NestedPartOnlyForLinesWithNotes and ShippedTemplateParses rely on that.
TReportScope Prescription()
{
    TReportScope data;
    data.Values = {{QStringLiteral("PatientName"), QStringLiteral("Иван <b>&\"'")},
                   {QStringLiteral("SUPPLEMENTS"), QString()},
                   {QStringLiteral("Date"), QStringLiteral("13.12.2026")}};
    data.Parts = {{QStringLiteral("Footer1"), false}};
    data.Lists = {
        {QStringLiteral("wr_Rows"),
         {Line(QStringLiteral("Аспирин"), QString()), Line(QStringLiteral("Аналгин"), QStringLiteral("след храна"))}}};
    return data;
}

// Name becomes the gtest case name through the lambda at instantiation, so it must be unique and
// usable as an identifier.
struct TExpandCase
{
    const char* Name;
    const char* Template;
    const char* Expected;
};

class ReportTemplateExpand : public ::testing::TestWithParam<TExpandCase>
{
};

TEST_P(ReportTemplateExpand, ExpandsAsExpected)
{
    const TExpandCase& c = GetParam();
    // Each case parses its own template and expands it against a fresh Prescription(), so no case
    // sees data left by another.
    EXPECT_EQ(TReportTemplate(QString::fromUtf8(c.Template)).Expand(Prescription()), QString::fromUtf8(c.Expected));
}

// An empty value, such as SUPPLEMENTS in ValueAsPart, counts as a hidden part and a non-empty one
// as shown. A non-empty list suppresses its inverted part. A name absent from a row is taken from
// the outer scope, while a name found nowhere expands to nothing.
const TExpandCase kExpandCases[] = {
    {"PlainTextUnchanged", "<p>Рецепта</p>", "<p>Рецепта</p>"},
    {"ValueEscaped", "<b>{{PatientName}}</b>", "<b>Иван &lt;b&gt;&amp;&quot;&#39;</b>"},
    {"BlanksInsideMarks", "{{ Date }}", "13.12.2026"},
    {"MissingValueIsEmpty", "[{{NoSuchName}}]", "[]"},
    {"RowsRepeated", "{{#wr_Rows}}<li>{{MEDICATION_DESCRIPTION}}</li>{{/wr_Rows}}", "<li>Аспирин</li><li>Аналгин</li>"},
    {"NestedPartOnlyForLinesWithNotes",
     "{{#wr_Rows}}{{MEDICATION_DESCRIPTION}}{{#Child1}}({{NOTES}}){{/Child1}};{{/wr_Rows}}",
     "Аспирин;Аналгин(след храна);"},
    {"OuterValueInsideRows", "{{#wr_Rows}}{{Date}} {{/wr_Rows}}", "13.12.2026 13.12.2026 "},
    {"HiddenPartDropped", "a{{#Footer1}}[{{SUPPLEMENTS}}]{{/Footer1}}b", "ab"},
    {"InvertedPartOfHidden", "{{^Footer1}}няма{{/Footer1}}", "няма"},
    {"InvertedPartOfRows", "{{^wr_Rows}}няма{{/wr_Rows}}", ""},
    {"ValueAsPart", "{{#Date}}D{{/Date}}{{#SUPPLEMENTS}}S{{/SUPPLEMENTS}}", "D"},
    {"UnknownPartDropped", "a{{#Header9}}x{{/Header9}}b", "ab"},
    {"CommentDropped", "a{{! a note for the editor }}b", "ab"},
    {"SingleBracesKept", "p { color: red; } {x}", "p { color: red; } {x}"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReportTemplateExpand, ::testing::ValuesIn(kExpandCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Both "\r\n" and "\n" become a single <br/>, and the marks inside a value are output as text
// rather than expanded again: {{Date}} stays literal even though Date is "x".
TEST(ReportTemplate, LineBreaksOfAValueBecomeBreaksAndMarksInValuesStayText)
{
    TReportScope data;
    data.Values = {{QStringLiteral("SUPPLEMENTS"), QStringLiteral("ред 1\r\nред 2\n{{Date}}")},
                   {QStringLiteral("Date"), QStringLiteral("x")}};
    EXPECT_EQ(TReportTemplate(QStringLiteral("{{SUPPLEMENTS}}")).Expand(data),
              QStringLiteral("ред 1<br/>ред 2<br/>{{Date}}"));
}

struct TMalformedCase
{
    const char* Name;
    const char* Template;
    const char* Expected; // a part of the error text
};

class ReportTemplateMalformed : public ::testing::TestWithParam<TMalformedCase>
{
};

// The template is refused in the constructor, before any Expand. The message must open with the
// common heading and contain the case's reason, which also names the line.
TEST_P(ReportTemplateMalformed, RefusedWithLineAndReason)
{
    const TMalformedCase& c = GetParam();
    try {
        TReportTemplate report(QString::fromUtf8(c.Template));
        FAIL() << "accepted: " << c.Template;
    } catch (const EError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Шаблонът за печат е неправилен"))) << e.what();
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Expected))) << e.what();
    }
}

const TMalformedCase kMalformedCases[] = {
    {"UnterminatedMark", "a\nb {{Date", "(ред 2): знакът „{{“ не е затворен"},
    {"UnclosedPart", "x\n\n{{#wr_Rows}}{{ID}}", "(ред 3): частта „wr_Rows“ не е затворена"},
    {"UnclosedInnerPart", "{{#wr_Rows}}\n{{#Child1}}{{/wr_Rows}}", "„{{/wr_Rows}}“ затваря част „Child1“"},
    {"CloseWithoutOpen", "{{/Footer1}}", "(ред 1): „{{/Footer1}}“ затваря част, която не е отворена"},
    {"EmptyMark", "{{}}", "„{{}}“ не е име"},
    {"BadName", "{{Patient Name}}", "„{{Patient Name}}“ не е име"},
    {"MalformedInsideDroppedPart", "{{#Footer1}}{{#}}{{/Footer1}}", "„{{#}}“ не е име"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReportTemplateMalformed, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The shipped Report.html must parse and expand with the test data, contain the escaped name and
// the row's notes, and leave no "{{" behind.
TEST(ReportTemplate, ShippedTemplateParses)
{
    const QString text =
        testsupport::ReadFileText(testsupport::SourceDir() + QStringLiteral("/resources/reports/Report.html"));
    ASSERT_FALSE(text.isEmpty());
    const QString html = TReportTemplate(text).Expand(Prescription());
    EXPECT_TRUE(html.contains(QStringLiteral("Иван &lt;b&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("след храна")));
    EXPECT_FALSE(html.contains(QStringLiteral("{{")));
}

} // namespace

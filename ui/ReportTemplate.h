#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

// The values a report template is expanded with. A scope holds plain values, named parts that are shown or
// dropped, and repeated parts (one scope per repetition, e.g. one per medicine line). A name is looked up in the
// innermost scope first, then outwards, so a line can use the report's variables too.
struct TReportScope
{
    QHash<QString, QString> Values;
    QHash<QString, bool> Parts;
    QHash<QString, QList<TReportScope>> Lists;
};

// A report template: HTML that a user can edit, with these marks (names are letters, digits and '_'):
//
//   {{Name}}                 the value, HTML-escaped; line breaks become <br/>. An unknown name expands to
//                            nothing, so a template with a misspelled name still prints and shows the gap.
//   {{#Name}} … {{/Name}}    a part: repeated once per row when Name is a repeated part, shown or dropped when it
//                            is a named part, shown when it is a value that is not empty, dropped when unknown.
//   {{^Name}} … {{/Name}}    the opposite: shown exactly when the same part would be dropped (or has no rows).
//   {{! text }}              a comment, dropped.
//
// Values are always escaped: there is no mark that writes a value as raw HTML, so a patient's name cannot
// change the page.
class TReportTemplate
{
public:
    // Parses the whole template; a malformed one (an unclosed mark or part, a closing mark that does not match,
    // a bad name) raises EError naming the line.
    explicit TReportTemplate(const QString& text);
    ~TReportTemplate();
    TReportTemplate(TReportTemplate&&) noexcept;
    TReportTemplate& operator=(TReportTemplate&&) noexcept;

    QString Expand(const TReportScope& data) const;

    struct TNode;

private:
    std::vector<TNode> fNodes;
};

// The text as HTML character data: & < > " ' escaped, line breaks as <br/>.
QString EscapeReportValue(const QString& value);

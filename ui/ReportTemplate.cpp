/*
 * Parses a report template once into a tree of nodes and expands that tree against nested scopes
 * of values. Parse walks the text mark by mark, keeping a stack of open parts so each new node
 * lands in the innermost one and a closing mark must match it. Expansion keeps its own stack of
 * scopes: a repeated part pushes each row's scope while its children expand, so names resolve
 * innermost first and fall back to the report's. Every value goes through EscapeReportValue on its
 * way out.
 */
#include "ReportTemplate.h"

#include "common/Errors.h"

// A parsed piece of template; only part nodes carry Children, the body between their opening and
// closing marks.
struct TReportTemplate::TNode
{
    enum TKind
    {
        nk_Text,
        nk_Value,
        nk_Part,
        nk_InvertedPart,
    };
    TKind Kind = nk_Text;
    // The text of a text node, the name of every other.
    QString Text;
    std::vector<TNode> Children;
};

namespace {

using TNode = TReportTemplate::TNode;

[[noreturn]] void RaiseMalformed(const QString& text, qsizetype position, const QString& reason)
{
    const qsizetype line = text.left(position).count(u'\n') + 1;
    throw EError(QStringLiteral("Шаблонът за печат е неправилен (ред %1): %2").arg(line).arg(reason));
}

// An empty name fails, so "{{}}" and "{{#}}" are malformed, as is any name with a space or
// punctuation inside.
bool IsValidName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == u'_'))
            return false;
    }
    return true;
}

struct TOpenPart
{
    TNode* Node;
    qsizetype Position;
};

std::vector<TNode> Parse(const QString& text)
{
    std::vector<TNode> top;
    // The parts opened and not closed yet, innermost last; new nodes go into the innermost one.
    std::vector<TOpenPart> open;
    auto target = [&]() -> std::vector<TNode>& { return open.empty() ? top : open.back().Node->Children; };

    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype mark = text.indexOf(QStringLiteral("{{"), at);
        // With no further mark, the rest of the text, or the whole template when it has no marks,
        // becomes one text node and ends the loop.
        if (mark < 0) {
            target().push_back({TNode::nk_Text, text.mid(at), {}});
            break;
        }
        if (mark > at)
            target().push_back({TNode::nk_Text, text.mid(at, mark - at), {}});
        const qsizetype end = text.indexOf(QStringLiteral("}}"), mark + 2);
        if (end < 0)
            RaiseMalformed(text, mark, QStringLiteral("знакът „{{“ не е затворен с „}}“."));
        // Parsing resumes after the closing braces whatever the mark turns out to be, which is how
        // the continue below drops a comment.
        at = end + 2;
        const QString inner = text.mid(mark + 2, end - mark - 2).trimmed();
        if (inner.startsWith(u'!'))
            continue;

        // Only '#', '^' and '/' are sigils; with any other first character the whole trimmed inner
        // text must be a name, so "{{ Name }}" works but "{{&Name}}" is malformed.
        const QChar sigil = inner.isEmpty() ? QChar() : inner.front();
        const bool hasSigil = sigil == u'#' || sigil == u'^' || sigil == u'/';
        const QString name = hasSigil ? inner.mid(1).trimmed() : inner;
        if (!IsValidName(name))
            RaiseMalformed(text, mark, QStringLiteral("„{{%1}}“ не е име на поле или част.").arg(inner));

        if (sigil == u'/') {
            if (open.empty())
                RaiseMalformed(text, mark, QStringLiteral("„{{/%1}}“ затваря част, която не е отворена.").arg(name));
            if (open.back().Node->Text != name)
                RaiseMalformed(text, mark,
                               QStringLiteral("„{{/%1}}“ затваря част „%2“.").arg(name, open.back().Node->Text));
            open.pop_back();
            continue;
        }
        if (!hasSigil) {
            target().push_back({TNode::nk_Value, name, {}});
            continue;
        }
        std::vector<TNode>& into = target();
        into.push_back({sigil == u'#' ? TNode::nk_Part : TNode::nk_InvertedPart, name, {}});
        open.push_back({&into.back(), mark});
    }
    // Pointers into the vectors stay valid: a part only receives children while it is the innermost open one, and
    // nothing is appended to its parent until it is closed.
    if (!open.empty())
        RaiseMalformed(text, open.back().Position,
                       QStringLiteral("частта „%1“ не е затворена с „{{/%1}}“.").arg(open.back().Node->Text));
    return top;
}

using TScopes = std::vector<const TReportScope*>;

// What a part name stands for in the scopes, innermost first: its rows, or whether it is shown.
struct TPartLookup
{
    const QList<TReportScope>* Rows = nullptr;
    bool Shown = false;
};

// Checks each scope, innermost first, for a list, then a named part, then a value, and stops at
// the first scope that knows the name; e.g. a line scope whose value NOTES is empty hides an outer
// part NOTES. An unknown name gives no rows and not shown.
TPartLookup LookUpPart(const TScopes& scopes, const QString& name)
{
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        if (auto rows = (*scope)->Lists.constFind(name); rows != (*scope)->Lists.cend())
            return {&rows.value(), !rows->isEmpty()};
        if (auto shown = (*scope)->Parts.constFind(name); shown != (*scope)->Parts.cend())
            return {nullptr, shown.value()};
        if (auto value = (*scope)->Values.constFind(name); value != (*scope)->Values.cend())
            return {nullptr, !value->isEmpty()};
    }
    return {};
}

QString LookUpValue(const TScopes& scopes, const QString& name)
{
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        if (auto value = (*scope)->Values.constFind(name); value != (*scope)->Values.cend())
            return value.value();
    }
    return {};
}

// The scopes vector grows by one row's scope for each repetition and is restored afterwards, so a
// nested part sees its row and every enclosing scope.
void ExpandNodes(const std::vector<TNode>& nodes, TScopes& scopes, QString& out)
{
    for (const TNode& node : nodes) {
        switch (node.Kind) {
        case TNode::nk_Text:
            out += node.Text;
            break;
        case TNode::nk_Value:
            out += EscapeReportValue(LookUpValue(scopes, node.Text));
            break;
        case TNode::nk_Part: {
            const TPartLookup part = LookUpPart(scopes, node.Text);
            if (part.Rows) {
                for (const TReportScope& row : *part.Rows) {
                    scopes.push_back(&row);
                    ExpandNodes(node.Children, scopes, out);
                    scopes.pop_back();
                }
            } else if (part.Shown) {
                ExpandNodes(node.Children, scopes, out);
            }
            break;
        }
        case TNode::nk_InvertedPart:
            // For a list, Shown is whether it has rows, so an inverted part over a list appears
            // only when the list is empty.
            if (!LookUpPart(scopes, node.Text).Shown)
                ExpandNodes(node.Children, scopes, out);
            break;
        }
    }
}

} // namespace

TReportTemplate::TReportTemplate(const QString& text) : fNodes(Parse(text))
{
}

// Defined here, where TNode is complete, since destroying or moving the vector of nodes needs its
// full type.
TReportTemplate::~TReportTemplate() = default;
TReportTemplate::TReportTemplate(TReportTemplate&&) noexcept = default;
TReportTemplate& TReportTemplate::operator=(TReportTemplate&&) noexcept = default;

QString TReportTemplate::Expand(const TReportScope& data) const
{
    QString out;
    // The data is the outermost scope; scopes holds pointers into it and its rows, so it must
    // outlive the call.
    TScopes scopes{&data};
    ExpandNodes(fNodes, scopes, out);
    return out;
}

QString EscapeReportValue(const QString& value)
{
    QString out;
    out.reserve(value.size() + value.size() / 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&#39;");
            break;
        // A lone CR counts as a break too: "a\r\nb" and "a\rb" both give "a<br/>b".
        case u'\r':
            // CR LF is one line break.
            if (i + 1 < value.size() && value.at(i + 1) == u'\n')
                break;
            out += QStringLiteral("<br/>");
            break;
        case u'\n':
            out += QStringLiteral("<br/>");
            break;
        default:
            out += c;
        }
    }
    return out;
}

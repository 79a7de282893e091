// The user guide as it ships: help/zorvik.html of the assembled application folder (the first start opens it, so
// a missing or broken file is the first thing a new user meets). Checks the file itself, not its source copy:
// a file that never reaches build/app/ fails here.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

namespace {

struct THelpPage
{
    QString file;  // absolute path of help/zorvik.html
    QString error; // why the page could not be read; empty when text holds it
    QString text;
};

THelpPage ReadHelpPage()
{
    THelpPage page;
    const QString app = testsupport::BuildAppDir();
    if (app.isEmpty()) {
        page.error = QStringLiteral("ZORVIK_BUILD_APP is not set: run the test through ctest");
        return page;
    }
    page.file = QDir(app).absoluteFilePath(QStringLiteral("help/zorvik.html"));
    QFile f(page.file);
    if (!f.exists()) {
        page.error = QStringLiteral("%1 is missing from the assembled application folder; it is copied there from "
                                    "resources/help/ by the app_resources target")
                         .arg(page.file);
        return page;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        page.error = QStringLiteral("%1 cannot be read: %2").arg(page.file, f.errorString());
        return page;
    }
    const QByteArray bytes = f.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    page.text = utf8.decode(bytes);
    if (utf8.hasError())
        page.error = QStringLiteral("%1 is not valid UTF-8").arg(page.file);
    else if (page.text.trimmed().isEmpty())
        page.error = QStringLiteral("%1 is empty").arg(page.file);
    return page;
}

// Commented-out markup is no link and no anchor.
QString WithoutComments(const QString& html)
{
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return QString(html).remove(comment);
}

// The values of one attribute in every tag, in document order, entities left as written except &amp;.
QStringList AttributeValues(const QString& html, const QString& attribute)
{
    const QRegularExpression re(QStringLiteral("<[^>]*\\s%1\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')").arg(attribute),
                                QRegularExpression::CaseInsensitiveOption);
    QStringList values;
    // An element may carry the attribute once; several tags per match are impossible since [^>] stops at '>'.
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        QString value = m.captured(1).isNull() ? m.captured(2) : m.captured(1);
        values.append(value.replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    }
    return values;
}

bool IsExternal(const QString& link)
{
    static const QRegularExpression external(QStringLiteral("^(https?|mailto):"),
                                             QRegularExpression::CaseInsensitiveOption);
    return external.match(link).hasMatch();
}

class HelpFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        page = ReadHelpPage();
        ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
        html = WithoutComments(page.text);
    }

    THelpPage page;
    QString html;
};

TEST_F(HelpFile, DeclaresUtf8AndBulgarian)
{
    static const QRegularExpression charset(QStringLiteral("<meta\\s+charset\\s*=\\s*\"?utf-8\"?"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lang(QStringLiteral("<html[^>]*\\slang\\s*=\\s*\"bg\""),
                                         QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(charset.match(html).hasMatch()) << "no <meta charset=\"utf-8\"> in " << page.file.toStdString();
    EXPECT_TRUE(lang.match(html).hasMatch()) << "no <html lang=\"bg\"> in " << page.file.toStdString();
}

TEST_F(HelpFile, IdsAreUnique)
{
    QSet<QString> seen;
    for (const QString& id : AttributeValues(html, QStringLiteral("id"))) {
        EXPECT_FALSE(id.isEmpty()) << "an empty id in " << page.file.toStdString();
        EXPECT_FALSE(seen.contains(id)) << "id \"" << id.toStdString() << "\" appears twice";
        seen.insert(id);
    }
}

TEST_F(HelpFile, EveryInPageAnchorNamesAnId)
{
    const QStringList ids = AttributeValues(html, QStringLiteral("id"));
    const QSet<QString> known(ids.cbegin(), ids.cend());
    int anchors = 0;
    for (const QString& link : AttributeValues(html, QStringLiteral("href"))) {
        if (!link.startsWith(u'#'))
            continue;
        ++anchors;
        const QString id = QUrl::fromPercentEncoding(link.mid(1).toUtf8());
        EXPECT_TRUE(known.contains(id)) << "the link \"" << link.toStdString() << "\" names no id of the page";
    }
    // The table of contents alone links every section: a pattern that finds nothing must not pass as "no errors".
    EXPECT_GE(anchors, 8) << "the table of contents is missing or the links were not found";
}

TEST_F(HelpFile, EveryLocalLinkResolvesInsideTheApplicationFolder)
{
    const QDir helpDir = QFileInfo(page.file).absoluteDir();
    const QString appRoot = QDir(testsupport::BuildAppDir()).canonicalPath() + u'/';
    QStringList links = AttributeValues(html, QStringLiteral("href"));
    links += AttributeValues(html, QStringLiteral("src"));
    int local = 0;
    for (const QString& link : links) {
        if (link.startsWith(u'#') || IsExternal(link))
            continue;
        ++local;
        const std::string shown = link.toStdString();
        // A link outside the folder (absolute, file:, another scheme) breaks in every other installation.
        ASSERT_FALSE(link.contains(u':') || link.startsWith(u'/')) << "\"" << shown << "\" is not a relative link";
        QString path = link.section(u'#', 0, 0).section(u'?', 0, 0);
        path = QUrl::fromPercentEncoding(path.toUtf8());
        ASSERT_FALSE(path.isEmpty()) << "\"" << shown << "\" names no file";
        const QFileInfo target(helpDir.absoluteFilePath(path));
        EXPECT_TRUE(target.isFile() && target.size() > 0)
            << "\"" << shown << "\" points at " << target.absoluteFilePath().toStdString()
            << ", which is missing or empty in the assembled application folder";
        if (target.isFile()) {
            EXPECT_TRUE(target.canonicalFilePath().startsWith(appRoot))
                << "\"" << shown << "\" leaves the application folder";
        }
    }
    EXPECT_GE(local, 1) << "no picture or local file is referenced; the pattern may have found nothing";
}

} // namespace

/*
 * Turns a picker's tree into CSV bytes. BuildTreeCsv writes the text from the nodes the caller
 * passes. ExportEncodingName reads the code page from the settings. EncodeExportText converts the
 * text with that code page. ProposedExportFileName only names the file.
 */
#include "ui/TreeExport.h"

#include "common/Settings.h"

#include <QStringEncoder>

namespace {

QString Quoted(QString value)
{
    // Inner quotes are doubled before the outer ones are added, so a"b becomes "a""b".
    value.replace(u'"', QStringLiteral("\"\""));
    return u'"' + value + u'"';
}

} // namespace

QString ProposedExportFileName(const QString& caption)
{
    QString name = caption.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Експортиране на данни");
    // A caption "List." gives "List.csv" rather than "List..csv".
    return name + (name.endsWith(u'.') ? QStringLiteral("csv") : QStringLiteral(".csv"));
}

QString BuildTreeCsv(const TNodesTree& storage, const std::vector<TNodeTree*>& nodes, const TColumnsHeader& header)
{
    static const QString kLineEnd = QStringLiteral("\r\n");
    QString text;
    if (!header.empty()) {
        QStringList titles;
        for (const TColumnSection& section : header)
            titles << Quoted(section.Text);
        text += titles.join(u';') + kLineEnd;
    }
    // Without a SectionValue callback, only the caption column is written, even when the header
    // lists more sections.
    const bool columns = bool(storage.SectionValue());
    for (const TNodeTree* node : nodes) {
        // The storage's own root sits at level 0; the tree's top-level nodes at level 1.
        text += Quoted(QString(3 * std::max(0, node->Level() - 1), u' ') + node->Caption());
        if (columns) {
            // Column 0 is the caption written above, so the further columns start at 1.
            for (int column = 1; column < int(header.size()); ++column)
                text += u';' + Quoted(storage.ColumnText(*node, column));
        }
        text += kLineEnd;
    }
    return text;
}

QString ExportEncodingName()
{
    return ReadKeyString(QStringLiteral("export"), QStringLiteral("encoding"), QStringLiteral("UTF-8")).trimmed();
}

QByteArray EncodeExportText(const QString& text, const QString& encodingName)
{
    // The name is handed over as Latin-1 bytes, because QStringEncoder takes the encoding name as
    // a C string.
    QStringEncoder encoder(encodingName.toLatin1().constData(), QStringConverter::Flag::Default);
    if (!encoder.isValid())
        return text.toUtf8();
    return encoder.encode(text);
}

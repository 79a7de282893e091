#pragma once

#include "ui/NodeModels.h"

#include <QByteArray>
#include <QString>
#include <vector>

// The file name a picker proposes for its export: the trimmed caption ("Експортиране на данни" when empty)
// followed by ".csv", or by "csv" when the caption already ends with a full stop.
QString ProposedExportFileName(const QString& caption);

// The exported text of a tree: a header line of the quoted section texts separated by ";" (none without
// sections), then one line per node in the given order: a quote, three blanks per level below the top level,
// the caption and a quote, and — with a SectionValue callback — ";" and the quoted text of each further
// column. Quotes inside values are doubled (RFC 4180). Every line ends with CR LF.
QString BuildTreeCsv(const TNodesTree& storage, const std::vector<TNodeTree*>& nodes, const TColumnsHeader& header);

// The export encoding of the settings ([export] encoding, default UTF-8; "windows-1251" for programs that
// expect the old 8-bit Cyrillic code page). No byte-order mark. Unknown names fall back to UTF-8; characters
// the encoding lacks become '?'.
QString ExportEncodingName();
QByteArray EncodeExportText(const QString& text, const QString& encodingName);

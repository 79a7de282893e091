#pragma once

#include <QString>
#include <QStringView>

// Text rules of the searchable lists: both the search text and the row texts are upper-cased with the
// default locale's rules (Cyrillic included), then compared exactly.

// The text upper-cased with the rules of the default locale (QLocale()); ж → Ж, ѝ → Ѝ, ё → Ё.
QString UpperText(const QString& text);

// Whether `text` holds `part` as a substring, exactly (case counts). An empty part is contained in every text.
bool ContainsText(QStringView text, QStringView part) noexcept;

#pragma once

#include <QString>
#include <vector>

// Named statement parameters (":NAME") turned into the positional '?' the server understands.
struct TParsedSql
{
    QString Sql;                // the text with every recognised parameter replaced by '?'
    std::vector<QString> Names; // one entry per '?', in order; empty for a '?' the caller wrote itself
};

// Recognises ":NAME" outside string literals (also q'...' literals), quoted identifiers and comments.
// A name may occur several times. In EXECUTE BLOCK only the header before the block's AS holds
// parameters: names in the body are the block's own variables and stay as written.
TParsedSql ParseNamedParams(const QString& sql);

#pragma once

#include <QStringView>

// The lexical runs of Firebird SQL text that hide what looks like syntax: string literals and quoted
// identifiers (a doubled quote stays inside), q'<d>...<d>' literals, -- line comments and /* */ block
// comments. Shared by the named-parameter parser and the script reader so both agree on what is code.
enum class TSqlRunKind
{
    None,         // no such run starts here
    Quoted,       // '...' or "..."
    QLiteral,     // q'{...}'
    LineComment,  // -- to the end of the line (the line break belongs to it)
    BlockComment, // /* ... */
};

struct TSqlRun
{
    TSqlRunKind Kind = TSqlRunKind::None;
    qsizetype End = 0;  // one past the run's last character (the text's end when it is not closed)
    bool Closed = true; // false for a literal, identifier or block comment that runs off the end
};

// The run that starts at position i of sql, if any.
TSqlRun SqlRunAt(QStringView sql, qsizetype i);

bool IsSqlIdentifierChar(QChar c);

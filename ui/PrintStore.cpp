/*
 * Reads a stored prescription's header and medicine lines for printing. Every statement runs
 * through ReadOrRaise, which prepares it, hands it to a reading lambda and releases it. On an
 * EError, ReadOrRaise closes the query, writes the statement and message to the SQL error log, and
 * raises a new EError with a fixed heading above the reason. The lines are read in two passes:
 * first all item columns by name, then one medicine look-up per line with a single prepared
 * statement.
 */
#include "ui/PrintStore.h"

#include "common/Errors.h"
#include "db/Sql.h"

#include <memory>

namespace {

const QString kLines = QStringLiteral("SELECT * FROM WHITE_RECIPES_ITEMS WHERE RECIPE_ID = ?");
const QString kMedicine = QStringLiteral("SELECT FORM, QUANTITY, DIVISIBLE FROM MEDICINE WHERE ID = ?");
const QString kHeader = QStringLiteral("SELECT NOMBER, ISSUE_DATE, REPEAT_COUNTER, IDN_TYPE, IDN, BIRTH_DATE, NOTE "
                                       "FROM WHITE_RECIPES WHERE ID = ?");

// Closing after a failure may throw as well. That second error is swallowed so the first one is
// reported. A null query, as when preparing failed, is skipped.
void CloseQuietly(const std::unique_ptr<TFBQuery>& query)
{
    try {
        if (query)
            query->Close();
    } catch (const EError&) {
        // The query's own error is the one to report.
    }
}

// Runs `read` over the statement; a failure is logged with the statement and raised as `what` with the reason.
template <class TRead> void ReadOrRaise(const QString& sql, const QString& what, TRead read)
{
    std::unique_ptr<TFBQuery> query;
    try {
        query = PrepareQuery(sql);
        read(*query);
        query->Release();
    } catch (const EError& e) {
        // This covers failures in preparing and in reading alike. The raised message is `what`, a
        // line break, then the original message.
        CloseQuietly(query);
        TrySaveSqlError(SqlErrorEntry(e.Message(), sql));
        throw EError(QStringLiteral("%1\n%2").arg(what, e.Message()));
    }
}

QString Text(const QVariant& value)
{
    // NULL becomes an empty string; other values are trimmed, so " 500 mg " gives "500 mg".
    return value.isNull() ? QString() : value.toString().trimmed();
}

} // namespace

QVariant TPrintLine::Value(const QString& name) const
{
    const qsizetype i = Names.indexOf(name);
    // An unknown name, or an index past the end of Values, gives a null QVariant.
    return i >= 0 && i < Values.size() ? Values.at(i) : QVariant();
}

std::vector<TPrintLine> ReadPrintLines(int prescriptionId)
{
    std::vector<TPrintLine> lines;
    ReadOrRaise(kLines, QStringLiteral("Лекарствата на рецептата не могат да бъдат прочетени:"), [&](TFBQuery& query) {
        query.SetParam(0, prescriptionId);
        query.ExecQuery();
        const int fields = query.FieldsCount();
        QStringList names;
        // Column names are read once and copied into each line, so every line holds the full list
        // in the table's order.
        for (int i = 0; i < fields; ++i)
            names.append(query.FieldName(i));
        for (; !query.Eof(); query.Next()) {
            TPrintLine line;
            line.Names = names;
            for (int i = 0; i < fields; ++i)
                line.Values.append(query.Field(i));
            lines.push_back(std::move(line));
        }
    });
    ReadOrRaise(kMedicine, QStringLiteral("Лекарствата на рецептата не могат да бъдат прочетени:"),
                [&](TFBQuery& query) {
                    for (TPrintLine& line : lines) {
                        query.SetParam(0, line.Value(QStringLiteral("MEDICATION_CODE")));
                        query.ExecQuery();
                        // When the medicine table has no matching row, form and strength stay
                        // empty and Divisible stays false.
                        if (!query.Eof()) {
                            line.MedicineForm = Text(query.Field(0));
                            line.MedicineStrength = Text(query.Field(1));
                            // Only a stored 1 makes the medicine divisible; NULL or any other
                            // value does not.
                            line.Divisible = query.Field(2).toInt() == 1;
                        }
                        // The same prepared statement runs once per line, so it is closed before
                        // the next parameter is set.
                        query.Close();
                    }
                });
    return lines;
}

TPrintHeader ReadPrintHeader(int prescriptionId)
{
    TPrintHeader header;
    ReadOrRaise(kHeader, QStringLiteral("Рецептата не може да бъде прочетена:"), [&](TFBQuery& query) {
        query.SetParam(0, prescriptionId);
        query.ExecQuery();
        // With no matching row, every header field keeps its default.
        if (query.Eof())
            return;
        header.Number = query.Field(0).toInt();
        header.IssueDate = query.Field(1).toDate();
        // A NULL counter counts as one dispensing.
        header.Dispensings = query.Field(2).isNull() ? 1 : query.Field(2).toInt();
        header.IdnType = query.Field(3).toInt();
        header.Idn = Text(query.Field(4));
        header.BirthDate = query.Field(5).toDate();
        header.Note = Text(query.Field(6));
    });
    return header;
}

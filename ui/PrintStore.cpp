#include "ui/PrintStore.h"

#include "common/Errors.h"
#include "db/Sql.h"

#include <memory>

namespace {

const QString kLines = QStringLiteral("SELECT * FROM WHITE_RECIPES_ITEMS WHERE RECIPE_ID = ?");

} // namespace

std::vector<TPrintLine> ReadPrintLines(int prescriptionId)
{
    std::vector<TPrintLine> lines;
    std::unique_ptr<TFBQuery> query;
    try {
        query = PrepareQuery(kLines);
        query->SetParam(0, prescriptionId);
        query->ExecQuery();
        const int fields = query->FieldsCount();
        QStringList names;
        for (int i = 0; i < fields; ++i)
            names.append(query->FieldName(i));
        for (; !query->Eof(); query->Next()) {
            TPrintLine line;
            line.Names = names;
            for (int i = 0; i < fields; ++i)
                line.Values.append(query->Field(i));
            lines.push_back(std::move(line));
        }
        query->Release();
    } catch (const EError& e) {
        try {
            if (query)
                query->Close();
        } catch (const EError&) {
            // The query's own error is the one to report.
        }
        TrySaveSqlError(SqlErrorEntry(e.Message(), kLines));
        throw EError(QStringLiteral("Лекарствата на рецептата не могат да бъдат прочетени:\n%1").arg(e.Message()));
    }
    return lines;
}

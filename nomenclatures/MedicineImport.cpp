/*
 * Imports downloaded national code lists into the MEDICINE table. RequestToNomenclatures sends a
 * C001 request for one list and passes each list in the C002 answer to SaveData. SaveData creates
 * the row class registered for that list, refills one reused row per entry through ConvertTo, and
 * asks BuildSql for a parameterised statement. Statements with the same text share one prepared
 * query in one transaction, and for CL009 a deactivation of every active medicine runs first.
 * CL010 forms are mapped onto CL035 dosage forms by TCL035Matcher, and UpdateNomenclature and
 * UpdateMedicineCodes wrap the import for the user.
 */
#include "nomenclatures/MedicineImport.h"

#include "common/AppServices.h"
#include "common/Connectivity.h"
#include "common/Errors.h"
#include "common/ScanValue.h"
#include "db/FBDatabase.h"
#include "messages/ClassRegistry.h"
#include "messages/CodeListRows.h"
#include "messages/MavuCommunicator.h"
#include "messages/MessageRegistry.h"
#include "messages/NomenclatureMessages.h"
#include "nomenclatures/Nomenclatures.h"

#include <map>

namespace {

// MATCHING (ID) makes a re-import update the existing product and set it active again, undoing the
// deactivation that ran before the rows. DIVISIBLE goes back to 0 until a CL026 import sets it.
const QString kCL009Insert = QStringLiteral(
    "UPDATE OR INSERT INTO MEDICINE( ID, NAME, FORM_ID, FORM, PERMIT_OWNER, PERMIT_NUMBER\r\n"
    " , PACKAGE, PACKAGE_DESCRIPTION, ATC, INN, DIVISIBLE, QUANTITY, \"Active\" ) \r\n"
    "    VALUES( :ID, :NAME, :FORM_ID, :FORM, :PERMIT_OWNER, :PERMIT_NUMBER, :PACKAGE, :PACKAGE_DESCRIPTION, :ATC, "
    ":INN, 0, :QUANTITY, 1) MATCHING (ID)");
const QString kCL009Deactivate = QStringLiteral("UPDATE MEDICINE SET \"Active\" = 0 WHERE \"Active\" = 1");
// Finds the product by the CL009 key kept in ID; a CL026 row naming a product that is absent
// changes nothing.
const QString kCL026Update =
    QStringLiteral("UPDATE MEDICINE SET DIVISIBLE = :DIVISIBLE, NHIF_CODE = :NHIF_CODE WHERE ID = :ID");
// Sets the default dosage form of every active product with that form, so it only has effect after
// CL009 has filled MEDICINE.
const QString kCL010Update = QStringLiteral(
    "UPDATE MEDICINE SET DEFAULT_DOSAGE_FORM_ID = :DOSAGE_FORM_ID WHERE FORM_ID = :FORM_ID AND \"Active\" = 1");

// The text a value had inside a quoted SQL literal: the read form of an attribute doubles quotation marks into
// two apostrophes for that literal, which stood for one apostrophe in the column. Bound, the column must get the
// same text.
QString Column(const QString& text)
{
    // For example, the text a''b is bound as a'b.
    return QString(text).replace(QStringLiteral("''"), QStringLiteral("'"));
}

// Every this many rows the waiting window's caption shows how far a list has come.
constexpr int kProgressStep = 500;

// Binds each parameter by name, then runs the query. A rejected statement is logged with its SQL
// text and rethrown, so the caller leaves before it commits.
void ExecuteLogged(TFBQuery& query, const TParamList& params)
{
    for (const auto& [name, value] : params)
        query.SetParamByName(name, value);
    try {
        query.ExecQuery();
    } catch (const EError& e) {
        SaveSqlError(SqlErrorEntry(e.Message(), query.SQL()));
        throw;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TCL035Matcher

TCL035Matcher::TCL035Matcher(const TMavuNomenclature* cl035)
{
    // A null list leaves both lookups empty, so Find can give only its fixed answers.
    if (!cl035)
        return;
    for (int i = 0; i < cl035->Count(); ++i) {
        const TMavuNomenclatureItem& item = *cl035->GetNomenclatureItem(i);
        // Names are normalised the same way Find normalises the searched description, so the two
        // sides compare alike.
        const QString name = replaceChars(ReadMetaAttr(item.meta, QStringLiteral("DescriptionEn")), true);
        // An empty name would be contained in every text; it names nothing.
        if (name.isEmpty())
            continue;
        // fNames keeps every name in list order, duplicates included, for the containment pass at
        // the end of Find.
        fNames.emplace_back(name, item.Key);
        if (!fByName.contains(name))
            fByName.insert(name, item.Key);
    }
}

QString TCL035Matcher::Lookup(const QString& name) const
{
    return fByName.value(name);
}

QString TCL035Matcher::Find(const QString& key, const QString& descriptionEn) const
{
    const QString search = replaceChars(descriptionEn, true);
    // These keys are answered before any search, whatever their description says.
    if (key == QStringLiteral("0"))
        return QStringLiteral("1");
    if (key == QStringLiteral("332"))
        return QStringLiteral("46");
    if (key == QStringLiteral("527"))
        return QStringLiteral("8");

    if (!search.isEmpty()) {
        if (QString found = Lookup(search); !found.isEmpty())
            return found;
    }
    // Each separator is tried in turn on the whole search text, for example "a/b c" at "/" gives
    // "a" and "b c", then at blanks gives "a/b" and "c".
    for (const QChar separator : {u'/', u',', u' '}) {
        for (QString part : search.split(separator)) {
            part = part.trimmed();
            // Trimming can leave a mark of another separator at the end: splitting "tablet/
            // capsule" at blanks gives "tablet/", which is chopped to "tablet".
            if (!part.isEmpty() && (part.back() == u'/' || part.back() == u',' || part.back() == u' '))
                part.chop(1);
            if (part.isEmpty())
                continue;
            if (QString found = Lookup(part); !found.isEmpty())
                return found;
        }
    }
    // The last resort takes the first name in list order contained anywhere in the description, so
    // an earlier short name wins over a later, longer one.
    for (const auto& [name, value] : fNames)
        if (search.contains(name))
            return value;
    return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Rows

bool ConvertTo(const TEntry& entry, TCL000_Row& row)
{
    // An entry without metadata is treated as having no attributes.
    const int attrCount = entry.fMeta ? entry.fMeta->Count() : 0;
    if (entry.fKey.isEmpty() && attrCount == 0)
        return false;
    // Clears the values of the previous entry, because SaveData reuses one row for the whole list.
    row.Initialize();
    row.fKey = entry.fKey;
    row.fDescription = entry.fDescription;
    const TClassInfo& cls = row.ClassType();
    for (int i = 0; i < attrCount; ++i) {
        const TMetaData* m = entry.fMeta->GetMetaData(i);
        if (!m)
            continue;
        // Attributes with no matching property, or whose property has no string setter, are
        // ignored.
        const TPropInfo* prop = cls.FindProperty(m->fName.toStdString());
        if (prop && prop->setString)
            prop->setString(row, m->GetValue());
    }
    return true;
}

TImportStatement ActionBeforeInsertStatement(const TCL000_Row& row)
{
    // Only CL009 rows act on the ActionBeforeInsert flag.
    if (row.ActionBeforeInsert && dynamic_cast<const TCL009_Row*>(&row))
        return {kCL009Deactivate, {}};
    return {};
}

TImportStatement BuildSql(const TCL000_Row& row, const TCL035Matcher* matcher)
{
    if (const auto* r = dynamic_cast<const TCL009_Row*>(&row)) {
        // Products containing narcotic substances are not imported and stay inactive.
        if (r->fIs_narcotic.toLower() == QStringLiteral("true"))
            return {};
        // PACKAGE gets the package text scanned as an integer and PACKAGE_DESCRIPTION the same
        // text as it stands.
        return {kCL009Insert,
                {{QStringLiteral("ID"), Column(r->fKey)},
                 {QStringLiteral("NAME"), Column(r->fDescription)},
                 {QStringLiteral("FORM_ID"), ScanValueInt(r->fForm_id)},
                 {QStringLiteral("FORM"), Column(r->fForm)},
                 {QStringLiteral("PERMIT_OWNER"), Column(r->fPermit_owner)},
                 {QStringLiteral("PERMIT_NUMBER"), Column(r->fPermit_number)},
                 {QStringLiteral("PACKAGE"), ScanValueInt(r->fPackage)},
                 {QStringLiteral("PACKAGE_DESCRIPTION"), Column(r->fPackage)},
                 {QStringLiteral("ATC"), Column(r->fAtc)},
                 {QStringLiteral("INN"), Column(r->fInn_code)},
                 {QStringLiteral("QUANTITY"), Column(r->fQuantity)}}};
    }
    if (const auto* r = dynamic_cast<const TCL026_Row*>(&row)) {
        // NHIF_CODE gets the CL026 row's own key, and ID the CL009 product the row names.
        return {kCL026Update,
                {{QStringLiteral("DIVISIBLE"), ScanValueInt(r->fDivisible)},
                 {QStringLiteral("NHIF_CODE"), Column(r->fKey)},
                 {QStringLiteral("ID"), ScanValueInt(r->fCL009)}}};
    }
    if (const auto* r = dynamic_cast<const TCL010_Row*>(&row)) {
        // Without a matcher, a temporary matcher on a null list gives only the fixed answers.
        const QString form = matcher ? matcher->Find(r->fKey, r->fDescriptionEn)
                                     : TCL035Matcher(nullptr).Find(r->fKey, r->fDescriptionEn);
        // A form without a dosage form is left as it is rather than failing the whole list.
        if (form.isEmpty())
            return {};
        return {kCL010Update, {{QStringLiteral("DOSAGE_FORM_ID"), form}, {QStringLiteral("FORM_ID"), Column(r->fKey)}}};
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Import

TImportResult SaveData(const TNomenclature& list)
{
    TImportResult result;
    RegisterMessageClasses();
    // A list named CL009 looks up "TCL009_Row"; a list with no such class returns Imported false
    // before any transaction is opened.
    const TClassInfo* cls =
        TClassRegistry::Instance().Find(QStringLiteral("T%1_Row").arg(list.fNomenclatureId).toStdString());
    if (!cls)
        return result;
    std::unique_ptr<TObject> object(cls->Create());
    auto* row = dynamic_cast<TCL000_Row*>(object.get());
    if (!row)
        return result;

    // Built once per list and only for CL010 rows, as the CL035 names are read in a loop.
    std::unique_ptr<TCL035Matcher> matcher;
    if (dynamic_cast<TCL010_Row*>(row))
        matcher =
            std::make_unique<TCL035Matcher>(NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL035")));

    const TEntryCollection& entries = *list.fEntry;
    result.Entries = entries.Count();
    // The whole list is stored or nothing of it: a failure half-way leaves the tables as they were.
    TTransaction transaction;
    // One prepared query per distinct SQL text. Each row class here yields one text, so the map
    // normally holds one query.
    std::map<QString, std::unique_ptr<TFBQuery>> prepared;
    {
        // Runs before any row in the same transaction, so for CL009 the deactivation and the
        // inserts that activate products again commit together.
        if (const TImportStatement before = ActionBeforeInsertStatement(*row); !before.Sql.isEmpty()) {
            auto query = transaction.Prepare(before.Sql, TParamList{});
            ExecuteLogged(*query, before.Params);
            query->Release();
        }
        for (int i = 0; i < entries.Count(); ++i) {
            const TEntry* entry = entries.GetEntry(i);
            // With 1200 entries the caption shows "500 / 1200" and "1000 / 1200"; index 0 updates
            // nothing.
            if (i % kProgressStep == 0 && i > 0) {
                if (IWaitingWindowHook* progress = AppServices().WaitingWindow())
                    progress->SetWaitingCaption(
                        QStringLiteral("%1: %2 / %3").arg(list.fNomenclatureId).arg(i).arg(entries.Count()));
            }
            if (!entry || !ConvertTo(*entry, *row)) {
                ++result.Skipped;
                continue;
            }
            const TImportStatement statement = BuildSql(*row, matcher.get());
            if (statement.Sql.isEmpty()) {
                ++result.Skipped;
                // An empty statement counts as unmatched only when a matcher exists, which means
                // only for CL010 lists.
                if (matcher)
                    ++result.Unmatched;
                continue;
            }
            // The lookup inserts an empty slot for a new text, which is then filled with a freshly
            // prepared query.
            std::unique_ptr<TFBQuery>& query = prepared[statement.Sql];
            if (!query)
                query = transaction.Prepare(statement.Sql, TParamList{});
            ExecuteLogged(*query, statement.Params);
            ++result.Statements;
        }
        prepared.clear();
        transaction.Commit();
    }
    // Reached only after Commit; a database error thrown above leaves the function before this
    // line.
    result.Imported = true;
    return result;
}

bool RequestToNomenclatures(const QString& listId, QString& error, const TExchangeContext& context)
{
    // Off-line gives false and leaves error unchanged.
    if (!IsConnectedToInternet())
        return false;
    TMavuMessage_N message(TMavuNS::ns_Mavu);
    message.SetApiVersion(QStringLiteral("v2"));
    auto request = std::make_unique<TMavuContent_C001Req>();
    request->fNomenclatureId->Add(listId);
    message.BuildMessage(QStringLiteral("C001"), QStringLiteral("1"), QStringLiteral("0000000000"), QStringLiteral("4"),
                         std::move(request));
    const std::unique_ptr<TMavuMessage> answer =
        SendNomenclatureMessage(message, QStringLiteral("nomenclatures/all"), false, QString(), context);
    // DetectError writes the text of an error answer into error.
    if (!answer || DetectError(answer.get(), error))
        return false;
    const auto* contents = answer->ContentsAs<TMavuContent_C002Res>();
    if (!contents)
        return false;
    bool imported = false;
    for (int i = 0; i < contents->fNomenclature->Count(); ++i) {
        if (const TNomenclature* list = contents->fNomenclature->GetNomenclature(i))
            imported = SaveData(*list).Imported || imported;
    }
    return imported;
}

QString UpdateNomenclature(const QString& listId, const TExchangeContext& context)
{
    QString error;
    // Only EError is caught here: a database failure returns a message saying the list was not
    // stored and the old data remain.
    try {
        if (RequestToNomenclatures(listId, error, context))
            return QStringLiteral("Данните са обновени успешно.");
    } catch (const EError& e) {
        return QStringLiteral("Списъкът %1 не беше записан, предишните данни са запазени.\r\n%2")
            .arg(listId, e.Message());
    }
    // False without an exception: the counterpart's error text, or a general message when there is
    // none (off-line, no answer, or no list imported).
    return error.isEmpty()
               ? QStringLiteral("По време на извършване на операцията, възникна проблем с неустановен характер!")
               : error;
}

void UpdateMedicineCodes(const TExchangeContext& context)
{
    TWaitingScope waiting(QStringLiteral("Моля, изчакайте обновяването на лекарствените продукти."));
    QString error;
    // The results are ignored, and only a thrown database error stops the sequence. CL026 and
    // CL010 then update rows that CL009 inserted.
    RequestToNomenclatures(QStringLiteral("CL009"), error, context);
    waiting.SetText(QStringLiteral("Oбновяване на атрибутите на ЛП"));
    RequestToNomenclatures(QStringLiteral("CL026"), error, context);
    waiting.SetText(QStringLiteral("Oбновяване на Форма на дозировка"));
    RequestToNomenclatures(QStringLiteral("CL010"), error, context);
}

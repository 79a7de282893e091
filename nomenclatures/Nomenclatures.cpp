/*
 * Connects the registry to its two sources: the cache folder and the national and fund servers. A
 * request splits a comma-separated name list and takes each name from the registry or from a cache
 * file within the configured age limit. It downloads the rest in one message, stores each returned
 * list, writes it back as a cache file and drops any archive a rebuild left. When the download
 * fails, lists are read from cache files of any age instead. Lookup helpers read values and
 * attributes through GetNomenclatureByName, and LoadList turns a list into ID-sorted lines.
 * TWaitingScope shows a waiting window for the length of a scope.
 */
#include "nomenclatures/Nomenclatures.h"

#include "common/AppPath.h"
#include "common/AppServices.h"
#include "common/Connectivity.h"
#include "common/Errors.h"
#include "common/InstallPaths.h"
#include "common/Settings.h"
#include "messages/MavuCommunicator.h"
#include "messages/MessageRegistry.h"
#include "messages/NomenclatureMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>

namespace {

// The sender identifier put into every code-list download request, whoever the requester is.
const QString kNationalSender = QStringLiteral("000000000000");

QStringList SplitNames(const QString& names)
{
    QStringList result;
    // For example " cl001, ,Cl005" gives CL001 and CL005: parts are trimmed and upper-cased, and
    // blank parts are dropped. Duplicates are kept.
    for (const QString& part : names.split(u',')) {
        const QString name = part.trimmed().toUpper();
        if (!name.isEmpty())
            result.append(name);
    }
    return result;
}

bool IsFund(TMavuNS kind)
{
    return kind == TMavuNS::ns_nHif_RestApi || kind == TMavuNS::ns_nHif_RestApiXml;
}

// Cache files are UTF-8; a file written by an older installation in the workstations' 8-bit code page is
// converted. Text without any byte above 127 reads the same either way.
QString DecodeCacheText(const QByteArray& bytes)
{
    // Stateless makes the single decode call cover the whole buffer, so hasError reports any
    // invalid UTF-8 sequence anywhere in the file.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder legacy("windows-1251");
    // When the legacy codec is unavailable, the UTF-8 result is used, replacement characters
    // included.
    if (!legacy.isValid())
        return text;
    return legacy.decode(bytes);
}

// The archive of a list after its download: a written file makes the archive unnecessary; a file that could not be
// written gets its archive back.
void CleanArchive(const QString& file)
{
    const QString archive = file + QStringLiteral(".arh");
    // The archive is the .arh copy that RebuildNomenclatures moved aside before downloading.
    if (QFileInfo::exists(file)) {
        if (QFileInfo::exists(archive))
            QFile::remove(archive);
    } else if (QFileInfo::exists(archive)) {
        // QFile::rename refuses an existing target, and this branch runs only when the file is
        // absent.
        QFile::rename(archive, file);
    }
}

// The error and warning texts come from lists at hand only: a download that fails needs an error text itself. The
// error texts may come from a cache file of any age; every other list as a lookup finds it.
class TRegistryCodeListLookup : public ICodeListLookup
{
public:
    QString LookupValue(const QString& listName, const QString& key) override
    {
        const QString name = listName.toUpper();
        // Only CL999 and CL998 may come from a stale cache file, through NomenclatureAtHand. Every
        // other list needs the registry or a fresh file.
        if (name != QStringLiteral("CL999") && name != QStringLiteral("CL998"))
            return ReadNomenclatureAttr(listName, key, true);
        const TMavuNomenclature* list = NomenclatureAtHand(name);
        return list ? list->GetValue(key) : QString();
    }
};

} // namespace

const TMavuNomenclature* NomenclatureAtHand(const QString& name)
{
    const QString upper = name.toUpper();
    TMavuNomenclatures& registry = NomenclatureRegistry();
    // ignoreAge is true here: a cache file of any age is accepted.
    if (!registry.FindNomenclature(upper))
        LoadNomenclatureFile(upper, DetectMavuNS(upper), true);
    // IndexOf gives -1 when neither the registry nor a file had the list, and GetNomenclature then
    // returns null.
    return registry.GetNomenclature(registry.IndexOf(upper));
}

QString NomenclatureEndpointProblem(const QString& names, bool testEnvironment)
{
    const QStringList all = SplitNames(names);
    if (all.isEmpty())
        return {};
    // Only the first name decides the kind, so a mixed set is judged by its first name alone. The
    // message is built only to obtain its namespace info.
    const TMavuMessage_N message(DetectMavuNS(all.first()));
    return EndpointProblem(message.GetMavuNS(), testEnvironment);
}

int LoadFreshNomenclatureFiles(const QString& names)
{
    const QStringList all = SplitNames(names);
    if (all.isEmpty())
        return 0;
    const TMavuNS kind = DetectMavuNS(all.first());
    int missing = 0;
    // The first name's kind picks the file extension for every name. Example: for "CL001,CL005",
    // with CL001 held and CL005's file past its limit, the count is 1.
    for (const QString& name : all)
        if (!NomenclatureRegistry().FindNomenclature(name) && !LoadNomenclatureFile(name, kind, false))
            ++missing;
    return missing;
}

// ---------------------------------------------------------------------------------------------------------------
// Cache files

QString NomenclatureFolder()
{
    return CodeListCacheFolder();
}

QString NomenclatureFileName(const QString& name, TMavuNS kind)
{
    return NomenclatureFolder() + name + (IsFund(kind) ? QStringLiteral(".json") : QStringLiteral(".xml"));
}

int NomenclatureAgeLimit(TMavuNS kind)
{
    // The defaults are 180 days for fund lists and 60 for national lists.
    return IsFund(kind) ? ReadKeyInt(QStringLiteral("nomenclatures"), QStringLiteral("nhifTime"), 180)
                        : ReadKeyInt(QStringLiteral("nomenclatures"), QStringLiteral("mavuTime"), 60);
}

bool IsNomenclatureFileFresh(const QDateTime& modified, int limitDays, const QDate& today)
{
    // Only the date part counts and the last day is included: a file modified on day D with a
    // 60-day limit is fresh through D+60 and stale from D+61. A limit of 0 keeps a file fresh only
    // on its own day.
    return today <= modified.date().addDays(limitDays);
}

bool LoadNomenclatureFile(const QString& name, TMavuNS kind, bool ignoreAge)
{
    const QString file = NomenclatureFileName(name, kind);
    const QFileInfo info(file);
    if (!info.exists())
        return false;
    if (!ignoreAge && !IsNomenclatureFileFresh(info.lastModified(), NomenclatureAgeLimit(kind), QDate::currentDate()))
        return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = DecodeCacheText(f.readAll());
    try {
        const QString className = TMavuMessage_N::StaticClass().ClassName();
        const std::unique_ptr<TMavuMessage> message =
            IsFund(kind) ? TMavuMessage::BuildFromJSON(text, className, QStringLiteral("C002"))
                         : TMavuMessage::BuildFromXML(text, className);
        const auto* contents = message ? message->ContentsAs<TMavuContent_C002Res>() : nullptr;
        // Only the first list in the file is read.
        const TNomenclature* list = contents ? contents->fNomenclature->GetNomenclature(0) : nullptr;
        if (!list)
            return false;
        // This does nothing when the identifier is already held, so the registry copy is not
        // replaced.
        StoreNomenclature(NomenclatureRegistry(), *list);
    } catch (const EError&) {
        // A damaged file counts as missing: the list is downloaded again.
        return false;
    }
    // Checks the requested name rather than the list's own identifier, so a file that holds a
    // different list gives false even though that list was stored.
    return NomenclatureRegistry().FindNomenclature(name);
}

void WriteNomenclatureFile(const TNomenclature& list, TMavuNS kind, const QString& senderId)
{
    QDir().mkpath(NomenclatureFolder());
    // National kinds are written as ns_Mavu, and fund kinds keep their own kind. Both fund kinds
    // are saved as JSON to a .json file.
    TMavuMessage_N message(IsFund(kind) ? kind : TMavuNS::ns_Mavu);
    auto contents = std::make_unique<TNomenclatureContent>();
    contents->fNomenclature = const_cast<TNomenclature*>(&list); // borrowed: the contents does not own it
    message.BuildMessage(QStringLiteral("C002"), QStringLiteral("1"), senderId, QStringLiteral("4"),
                         std::move(contents));
    const QString text = IsFund(kind) ? message.SaveToJSON() : message.SaveToXML();
    // An empty text leaves any earlier cache file unchanged.
    if (text.isEmpty())
        return;
    // Written aside and renamed into place, so that a failure never leaves half a list behind.
    QSaveFile out(NomenclatureFileName(list.fNomenclatureId, kind));
    if (out.open(QIODevice::WriteOnly)) {
        out.write(text.toUtf8());
        // commit replaces the target only when every write succeeded; otherwise the temporary file
        // is discarded.
        out.commit();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Downloads

std::unique_ptr<TMavuMessage> SendNomenclatureMessage(const TMavuMessage& message, const QString& path,
                                                      bool requireAuth, const QString& certificate,
                                                      const TExchangeContext& context)
{
    TMavuCommunicator client(context);
    client.SetRequireAuth(requireAuth);
    client.SetShowWaitingForm(false);
    const TMavuNSInfo ns = message.GetMavuNS();
    // A given certificate, or the fund REST namespace, uses the message form of Send.
    if (!certificate.isEmpty() || ns.TypeNS == TMavuNS::ns_nHif_RestApi)
        return client.Send(message, certificate, path);
    // An unsigned national request travels without a certificate (the library's call without one), which the
    // message form of Send refuses: send its text instead, with the same check of the configured host.
    client.SetpNSInfo(ns);
    QString body;
    try {
        body = message.SaveToXML();
    } catch (const EError&) {
        body.clear();
    }
    const bool test = client.TestEnvironment();
    const QString url = message.GetMessageURL(path, test);
    // An empty URL skips the endpoint check.
    if (const QString problem = url.isEmpty() ? QString() : EndpointProblem(ns, test); !problem.isEmpty()) {
        client.SetShowWaitingForm(true);
        TMavuCommunicator::LogToFile(url, QString(), body, problem);
        // The refusal is built locally and nothing goes on the network. The attempt is logged
        // first, and the caller receives this message in place of an answer.
        return BuildRefusal(message.ClassType().ClassName(), problem, EndpointHostKey(ns.TypeNS, test));
    }
    return client.Send(TSendMethod::sm_Post, body, url, QString(), message.ClassType().ClassName());
}

bool ReqToNomenclatures(bool requireAuth, const QString& names, const QString& certificate, const QDateTime& updateDate,
                        QString& error, const TExchangeContext& context)
{
    const QStringList all = SplitNames(names);
    if (all.isEmpty())
        return true;
    const TMavuNS kind = DetectMavuNS(all.first());
    const bool fund = IsFund(kind);
    TMavuNomenclatures& registry = NomenclatureRegistry();
    bool result = true;

    QDir().mkpath(NomenclatureFolder());

    QStringList remaining = all;
    // Walks backwards so that removeAt does not shift names still to be visited.
    for (qsizetype i = remaining.size() - 1; i >= 0; --i) {
        const QString& name = remaining.at(i);
        if (registry.FindNomenclature(name)) {
            remaining.removeAt(i);
            continue;
        }
        const bool loaded = LoadNomenclatureFile(name, kind, false);
        if (loaded)
            remaining.removeAt(i);
        // result turns false when any name is neither held nor in a fresh file. Example: CL001
        // held and CL005 stale gives false, and when offline the call returns that false.
        result = result && loaded;
    }
    if (remaining.isEmpty() || !IsConnectedToInternet())
        return result;

    TMavuMessage_N message(kind);
    message.SetApiVersion(fund ? QStringLiteral("v1.0.1") : QStringLiteral("v2"));
    auto request = std::make_unique<TMavuContent_C001Req>();
    for (const QString& name : std::as_const(remaining))
        request->fNomenclatureId->Add(name);
    // An invalid or too early update date leaves fUpdateDate unset.
    if (updateDate.isValid() && updateDate.date() > QDate(1899, 12, 30))
        request->fUpdateDate = updateDate.toString(QStringLiteral("yyyy-MM-dd"));
    message.BuildMessage(fund ? QStringLiteral("PRE001") : QStringLiteral("C001"), QStringLiteral("1"), kNationalSender,
                         fund ? QStringLiteral("5") : QStringLiteral("4"), std::move(request));

    QString cert;
    // With authentication and no certificate passed, the context's certificate is used.
    if (requireAuth)
        cert = certificate.isEmpty() ? context.CertificateNumber : certificate;
    const std::unique_ptr<TMavuMessage> answer = SendNomenclatureMessage(
        message, fund ? QStringLiteral("api/nomenclature") : QStringLiteral("nomenclatures/all"), requireAuth, cert,
        context);

    const auto* contents =
        answer && !answer->MessageTypeIsError() ? answer->ContentsAs<TMavuContent_C002Res>() : nullptr;
    if (!contents) {
        // On failure, lists not held are read from cache files of any age, but result keeps its
        // value from the fresh-file pass.
        DetectError(answer.get(), error);
        for (const QString& name : std::as_const(remaining))
            if (!registry.FindNomenclature(name))
                LoadNomenclatureFile(name, kind, true);
        return result;
    }

    for (int i = 0; i < contents->fNomenclature->Count(); ++i) {
        const TNomenclature* list = contents->fNomenclature->GetNomenclature(i);
        if (!list)
            continue;
        StoreNomenclature(registry, *list);
        // The file is written even when StoreNomenclature kept an existing copy, so the file
        // follows the latest download.
        WriteNomenclatureFile(*list, kind, context.Requester.UIN);
        // Any list received sets result to true, even when an earlier name failed the fresh-file
        // pass.
        result = true;
        // After the write, the .arh copy is dropped, or restored when no file was written.
        CleanArchive(NomenclatureFileName(list->fNomenclatureId, kind));
    }
    return result;
}

bool DownloadNomenclatures(const QString& names, const TExchangeContext& context)
{
    QString error;
    // No authentication and no update date are used, and the error text is discarded.
    return ReqToNomenclatures(false, names, QString(), QDateTime(), error, context);
}

bool EnsureCodeLists(const QString& names, const TExchangeContext& context, QString& error)
{
    QStringList national;
    QStringList fund;
    // Each name is grouped by its own prefix, unlike ReqToNomenclatures, which judges a set by its
    // first name.
    for (const QString& name : SplitNames(names))
        (IsFund(DetectMavuNS(name)) ? fund : national).append(name);
    bool result = true;
    if (!national.isEmpty())
        result = ReqToNomenclatures(false, national.join(u','), QString(), QDateTime(), error, context);
    // The fund answers the first list of a request only: one request per list.
    for (const QString& name : std::as_const(fund)) {
        QString fundError;
        // requireAuth with an empty certificate makes ReqToNomenclatures use the context's
        // certificate.
        if (!ReqToNomenclatures(true, name, QString(), QDateTime(), fundError, context)) {
            result = false;
            // A national error, if any, is kept; otherwise the first fund error is reported.
            if (error.isEmpty())
                error = fundError;
        }
    }
    return result;
}

bool RebuildNomenclatures(const QString& names, const TExchangeContext& context)
{
    if (names.isEmpty())
        return false;
    QStringList national;
    QStringList fund;
    TMavuNomenclatures& registry = NomenclatureRegistry();
    const bool folderExists = QFileInfo(NomenclatureFolder()).isDir();
    for (const QString& name : SplitNames(names)) {
        const TMavuNS kind = DetectMavuNS(name);
        (IsFund(kind) ? fund : national).append(name);
        const QString file = NomenclatureFileName(name, kind);
        // An archive left from an earlier run blocks the move: the file then stays where it is.
        if (folderExists && QFileInfo::exists(file))
            QFile::rename(file, file + QStringLiteral(".arh"));
        // Dropping the registry copy and moving the file aside stops ReqToNomenclatures from
        // skipping the name or reading it from disk, so the list is downloaded.
        registry.Remove(name);
    }
    // Reached when names holds only separators or blanks.
    if (national.isEmpty() && fund.isEmpty())
        return false;

    bool result = true;
    QString error;
    if (!national.isEmpty()) {
        TWaitingScope waiting(QStringLiteral("Очаква се отговор от Mavu."));
        const QString set = national.join(u',');
        waiting.SetCaption(QStringLiteral("Зареждане на %1").arg(set));
        result = ReqToNomenclatures(false, set, QString(), QDateTime(), error, context);
    }
    const QString certificate = context.CertificateNumber;
    // Fund lists need a configured certificate. Without one they are skipped and do not change
    // result.
    if (!fund.isEmpty() && !certificate.isEmpty()) {
        TWaitingScope waiting(QStringLiteral("Очаква се отговор от Nhif."));
        // Once a request fails, later fund lists are not requested; a failed national request
        // skips them all.
        for (const QString& name : std::as_const(fund)) {
            waiting.SetCaption(QStringLiteral("Зареждане на %1").arg(name));
            if (result)
                result = ReqToNomenclatures(true, name, certificate, QDateTime(), error, context);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups

QString ReadNomenclatureAttr(const QString& list, const QString& key, bool asValue)
{
    const TMavuNomenclature* l = NomenclatureRegistry().GetNomenclatureByName(list);
    int index = -1;
    if (!l || !l->ContainsKeyEx(key, index))
        return {};
    // With asValue false the key itself is returned, so the call works as an existence test: empty
    // means the list or the key is absent.
    return asValue ? l->GetNomenclatureItem(index)->Value : key;
}

QString ReadNomenclatureAttr(const QString& list, int key)
{
    // The number is formatted in plain decimal, so ReadNomenclatureAttr(list, 5) looks up "5" and
    // would not find a stored "05".
    return ReadNomenclatureAttr(list, QString::number(key), true);
}

QString ReadMetaAttr(const TMetaAttrs& meta, const QString& name)
{
    // The first attribute with exactly that name wins, and its value is returned in read form.
    for (const TMetaAttr& attr : meta)
        if (attr.Name == name)
            return MetaReadValue(attr.Value);
    return {};
}

TCountryInfo ReadCountryInfo(const QString& key)
{
    const TMavuNomenclature* l = NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL005"));
    int index = -1;
    if (!l || !l->ContainsKeyEx(key, index))
        return {};
    return {key, l->GetNomenclatureItem(index)->Value};
}

std::pair<QString, QString> ReadNhifSpecInfo(const QString& specialityKey)
{
    const TMavuNomenclature* l = NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL006"));
    int index = -1;
    if (!l || !l->ContainsKeyEx(specialityKey, index))
        return {};
    const TMavuNomenclatureItem& item = *l->GetNomenclatureItem(index);
    QString name = item.Value;
    const QString fundName = ReadMetaAttr(item.meta, QStringLiteral("nhif_name"));
    // fundName is in read form while Value is not, so names containing quotation marks always
    // differ and are joined. Example: Value "A" and nhif_name "B" give "A / B", with nhif_code as
    // the second element.
    if (!fundName.isEmpty() && fundName != item.Value)
        name += QStringLiteral(" / ") + fundName;
    return {name, ReadMetaAttr(item.meta, QStringLiteral("nhif_code"))};
}

QString NotSelectedText()
{
    return QStringLiteral("( Не е избрано )");
}

void LoadList(QList<TListLine>& lines, const TMavuNomenclature* list, bool byKey)
{
    lines.clear();
    bool haveZero = false;
    if (list) {
        lines.reserve(list->Count() + 1);
        qint64 largest = std::numeric_limits<qint64>::min();
        for (int i = 0; i < list->Count(); ++i) {
            const TMavuNomenclatureItem& item = *list->GetNomenclatureItem(i);
            // Without byKey, or when the key is not an integer, the item's position serves as its
            // ID.
            qint64 id = i;
            if (byKey) {
                bool ok = false;
                const qint64 k = item.Key.toLongLong(&ok);
                if (ok)
                    id = k;
            }
            haveZero = haveZero || id == 0;
            TListLine line{item.Value, TBaseInfo{id, item.Key, QString()}};
            if (id < largest) {
                // Just after the last line with a smaller ID (the lines are in ascending order).
                const auto at = std::lower_bound(lines.begin(), lines.end(), id,
                                                 [](const TListLine& l, qint64 v) { return l.Info.ID < v; });
                lines.insert(at, std::move(line));
            } else {
                lines.append(std::move(line));
                largest = id;
            }
        }
    }
    // A non-empty list loaded by position has ID 0 on its first line, so it gets no placeholder. A
    // null list leaves only the placeholder.
    if (!haveZero)
        lines.prepend(TListLine{NotSelectedText(), TBaseInfo{0, NotSelectedText(), QString()}});
}

void LoadNomenclature(QList<TListLine>& lines, const QString& listName, bool byKey)
{
    const TMavuNomenclature* list = NomenclatureRegistry().GetNomenclatureByName(listName);
    // A list that cannot be found leaves lines as they were, not cleared.
    if (list)
        LoadList(lines, list, byKey);
}

QString RequestToMedicalPractice(const QString& practiceNumber, const TExchangeContext& context)
{
    // Sent with or without a configured certificate: without one the serial is empty, and when the server asks
    // for a client certificate the TLS layer offers the certificate dialog (cancelled without a GUI).
    TMavuMessage_PracticeInfo message;
    message.SetApiVersion(QStringLiteral("v2"));
    auto request = std::make_unique<TMavuContent_C017Req>();
    request->fPracticeNumber = practiceNumber;
    try {
        message.BuildMessage(QStringLiteral("C017"), context.Requester.Sender, context.Requester.UIN,
                             QStringLiteral("4"), std::move(request));
    } catch (const EError&) {
        // A message that cannot be built yields an empty name, as do an error answer and a reply
        // without C018 contents.
        return {};
    }
    const std::unique_ptr<TMavuMessage> answer =
        SendNomenclatureMessage(message, QStringLiteral("nomenclatures"), true, context.CertificateNumber, context);
    if (!answer || answer->MessageTypeIsError())
        return {};
    const auto* contents = answer->ContentsAs<TMavuContent_C018Res>();
    return contents ? contents->fName : QString();
}

void InstallNomenclatures()
{
    RegisterMessageClasses();
}

ICodeListLookup& RegistryCodeListLookup()
{
    static TRegistryCodeListLookup lookup;
    return lookup;
}

// ---------------------------------------------------------------------------------------------------------------
// Waiting window

TWaitingScope::TWaitingScope(const QString& text) : fHook(AppServices().WaitingWindow())
{
    // Without a hook every member does nothing, so the scope works where no waiting window is
    // available.
    if (fHook)
        fHook->ShowWaiting(text, AppFile(QStringLiteral("images/45.gif")));
}

// Hiding in the destructor also covers early returns and exceptions inside the scope.
TWaitingScope::~TWaitingScope()
{
    if (fHook)
        fHook->HideWaiting();
}

void TWaitingScope::SetCaption(const QString& caption)
{
    if (fHook)
        fHook->SetWaitingCaption(caption);
}

void TWaitingScope::SetText(const QString& text)
{
    if (fHook)
        fHook->SetWaitingText(text);
}

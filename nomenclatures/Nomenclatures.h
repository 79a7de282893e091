#pragma once

// Filling the code-list registry: from the cache folder Mavu/Nomenclature of the application folder, or by
// download from the national system (lists CLnnn, XML files) or the fund's REST interface (lists NCLnnn, JSON
// files), and the lookups the rest of the application uses on top of it. Only the explicit requests (EnsureCodeLists
// and the functions below it) go on the network, each with the exchange context its caller passes.
//
// Freshness: a cache file counts as fresh while today's date is not later than its modification date plus
// [nomenclatures] mavuTime (national, default 60) or nhifTime (fund, default 180) days of pSettings.ini. A stale
// file is read only after the server failed to answer; when the workstation is off-line nothing is asked and only
// fresh files load.
//
// Used from the user-interface thread only.

#include "common/BaseInfo.h"
#include "messages/ExchangeContext.h"
#include "nomenclatures/NomenclatureRegistry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <utility>

class ICodeListLookup;
class IWaitingWindowHook;
class TMavuMessage;

// The cache folder (ending in '/') and a list's cache file for the kind of its request.
QString NomenclatureFolder();
QString NomenclatureFileName(const QString& name, TMavuNS kind);
// Days for which a cache file of that kind counts as fresh (pSettings.ini [nomenclatures] mavuTime / nhifTime).
int NomenclatureAgeLimit(TMavuNS kind);
// Whether a file modified at `modified` is fresh on `today` with a limit of `limitDays` (whole days).
bool IsNomenclatureFileFresh(const QDateTime& modified, int limitDays, const QDate& today);
// Reads a cache file into the registry (when the registry lacks that list). Stale files only with ignoreAge.
// False when the file is missing, stale, or cannot be read.
bool LoadNomenclatureFile(const QString& name, TMavuNS kind, bool ignoreAge);
// Writes one list as a C002 message into its cache file (created or overwritten), XML or JSON by kind; senderId is
// the header's sender id (the doctor's UIN).
void WriteNomenclatureFile(const TNomenclature& list, TMavuNS kind, const QString& senderId = {});

// The list from the registry or, failing that, from its cache file of any age; never downloads. Null when neither
// has it. The error and warning texts use this: their lookup runs while an exchange failed.
const TMavuNomenclature* NomenclatureAtHand(const QString& name);
// Empty when the counterpart of the lists (the kind of the first name) has a usable host configured for the
// environment; otherwise the user text naming the setting to fill in.
QString NomenclatureEndpointProblem(const QString& names, bool testEnvironment);
// Puts every listed list whose cache file is fresh into the registry, without asking any server; answers how many
// lists are still missing.
int LoadFreshNomenclatureFiles(const QString& names);

// Makes every listed list (comma-separated, case as given) present in the registry: already there, fresh cache
// file, download, or — after a failed answer — a stale cache file. False when a list had to be downloaded and the
// download did not come, or when off-line and a list was neither present nor fresh. `error` receives the
// counterpart's error text. The request goes in the context's environment, with its sender id, and, when it
// authenticates, with `certificate` or, when that is empty, the context's.
bool ReqToNomenclatures(bool requireAuth, const QString& names, const QString& certificate, const QDateTime& updateDate,
                        QString& error, const TExchangeContext& context = {});
// ReqToNomenclatures without authentication, certificate or update date.
bool DownloadNomenclatures(const QString& names, const TExchangeContext& context = {});
// Discards the lists (their cache files move to <file>.arh) and downloads them again, behind the waiting window;
// the fund's lists only with the context's certificate. False at once for an empty text.
bool RebuildNomenclatures(const QString& names, const TExchangeContext& context = {});
// The one way a list enters the registry from the network: every listed list that is neither in the registry nor
// fresh in the cache is asked for — the national ones together without authentication, each fund list on its own
// with the context's certificate. Looking a list up never asks. False when a list could not be had; `error`
// receives the counterpart's error text.
bool EnsureCodeLists(const QString& names, const TExchangeContext& context, QString& error);

// Empty when the list cannot be had or lacks the key; else the item's value (asValue) or the key itself.
QString ReadNomenclatureAttr(const QString& list, const QString& key, bool asValue);
QString ReadNomenclatureAttr(const QString& list, int key);
// The read form (trimmed, quotation marks as two apostrophes) of the first attribute named exactly `name`.
QString ReadMetaAttr(const TMetaAttrs& meta, const QString& name);

struct TCountryInfo
{
    QString key;
    QString name;
};
// Both empty unless CL005 holds the key.
TCountryInfo ReadCountryInfo(const QString& key);
// The speciality's name (with the fund's name after " / " when that differs) and the fund's speciality code,
// from CL006; both empty when the key is not there.
std::pair<QString, QString> ReadNhifSpecInfo(const QString& specialityKey);

// One line of a filled combo list: the text shown and the code item behind it.
struct TListLine
{
    QString Text;
    TBaseInfo Info;
};
// The placeholder line of a list without an item numbered 0.
QString NotSelectedText();
// Clears lines and fills them from the list in ascending ID order (ID: the key as a number when byKey, else the
// item's position); a list without ID 0 gets the placeholder "( Не е избрано )" at the top. Null list: only the
// placeholder.
void LoadList(QList<TListLine>& lines, const TMavuNomenclature* list, bool byKey);
// LoadList for a list by name; lines are left untouched when the list cannot be had.
void LoadNomenclature(QList<TListLine>& lines, const QString& listName, bool byKey);

// The practice's name as the national system knows it (C017 / C018); empty when there is no answer. The request
// carries the context's sender and UIN, goes with its certificate, in its environment.
QString RequestToMedicalPractice(const QString& practiceNumber, const TExchangeContext& context);

// Sends a code-list message through an exchange client of the context without a waiting window, signed or not,
// with or without authentication; the answer or null. Errors of the exchange are in the answer (DetectError).
std::unique_ptr<TMavuMessage> SendNomenclatureMessage(const TMavuMessage& message, const QString& path,
                                                      bool requireAuth, const QString& certificate,
                                                      const TExchangeContext& context = {});

// Registers the message and row classes by name. Called once at start-up; harmless again.
void InstallNomenclatures();

// The registry as the lookup of the error and warning texts (CL999 / CL998 only from lists at hand, every other
// list as ReadNomenclatureAttr); the application's services answer it.
ICodeListLookup& RegistryCodeListLookup();

// Shows the application's waiting window for the life of the object (nothing when it has none).
class TWaitingScope
{
public:
    TWaitingScope(const QString& text);
    ~TWaitingScope();
    TWaitingScope(const TWaitingScope&) = delete;
    TWaitingScope& operator=(const TWaitingScope&) = delete;
    void SetCaption(const QString& caption);
    void SetText(const QString& text);

private:
    IWaitingWindowHook* fHook;
};

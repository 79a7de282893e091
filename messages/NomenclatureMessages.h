#pragma once

// The code-list ("nomenclature") messages: the lists as the national system and the fund send them, the requests
// and answers of the nomenclature endpoints (download, vaccine lots, deputization, practice information) and the
// message classes that carry them. Every scalar is a string.

#include "messages/Collections.h"
#include "messages/MavuMessage.h"

#include <QString>
#include <memory>

// One attribute of a list entry. The name is stored trimmed with blanks turned into "_" (the medicine import uses
// names as property names); the value is stored trimmed with every apostrophe turned into a quotation mark.
class TMetaData : public TObject
{
    ZORVIK_MAPPED_CLASS(TMetaData, TObject)
public:
    QString fName;
    QString fValue;

    QString GetName() const { return fName; }
    void SetName(const QString& name);
    // The value as stored (what the XML and JSON forms carry, so that a cache file reads back unchanged).
    QString StoredValue() const { return fValue; }
    void SetValue(const QString& value);
    // The value for an SQL string literal: trimmed, every quotation mark turned into two apostrophes.
    QString GetValue() const;
};

class TMetaDataCollection : public TTypedCollector<TMetaData>
{
    ZORVIK_MAPPED_CLASS(TMetaDataCollection, TCollector)
public:
    TMetaData* GetMetaData(int index) const { return Item(index); }
};

// One entry of a list: its key, its description (stored trimmed, apostrophes turned into quotation marks) and its
// remaining attributes.
class TEntry : public TObject
{
    ZORVIK_MAPPED_CLASS(TEntry, TObject)
public:
    TEntry();
    ~TEntry() override;
    QString fKey;
    QString fDescription;
    std::unique_ptr<TMetaDataCollection> fMeta;

    QString GetDescription() const { return fDescription; }
    void SetDescription(const QString& description);
};

class TEntryCollection : public TTypedCollector<TEntry>
{
    ZORVIK_MAPPED_CLASS(TEntryCollection, TCollector)
public:
    TEntry* GetEntry(int index) const { return Item(index); }
};

// One code list as the servers send it.
class TNomenclature : public TObject
{
    ZORVIK_MAPPED_CLASS(TNomenclature, TObject)
public:
    TNomenclature();
    ~TNomenclature() override;
    QString fNomenclatureId;
    std::unique_ptr<TEntryCollection> fEntry;
};

class TNomenclatures : public TTypedCollector<TNomenclature>
{
    ZORVIK_MAPPED_CLASS(TNomenclatures, TCollector)
public:
    TNomenclature* GetNomenclature(int index) const { return Item(index); }
};

// Download request: one nomenclatureId per list.
class TMavuContent_C001Req : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C001Req, TObject)
public:
    TMavuContent_C001Req();
    ~TMavuContent_C001Req() override;
    std::unique_ptr<TStringCollector> fNomenclatureId;
    QString fUpdateDate;
};

// Download answer.
class TMavuContent_C002Res : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C002Res, TObject)
public:
    TMavuContent_C002Res();
    ~TMavuContent_C002Res() override;
    std::unique_ptr<TNomenclatures> fNomenclature;
};

// Contents of a cache file: one list, borrowed from its owner (the registry or an answer) while it is written.
// Reading a cache file uses TMavuContent_C002Res (its message type is C002).
class TNomenclatureContent : public TObject
{
    ZORVIK_MAPPED_CLASS(TNomenclatureContent, TObject)
public:
    TNomenclature* fNomenclature = nullptr;
};

class TMavuContent_C003Req : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C003Req, TObject)
};

class TVaccineLot : public TObject
{
    ZORVIK_MAPPED_CLASS(TVaccineLot, TObject)
public:
    QString fVaccineCode;
    QString fLotNumber;
    QString fExpirationDate;
    QString fDosesInContainer;
};

class TVaccineLots : public TTypedCollector<TVaccineLot>
{
    ZORVIK_MAPPED_CLASS(TVaccineLots, TCollector)
};

class TMavuContent_C004Res : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C004Res, TObject)
public:
    TMavuContent_C004Res();
    ~TMavuContent_C004Res() override;
    std::unique_ptr<TVaccineLots> fVaccineLot;
};

class TPeriodEx : public TObject
{
    ZORVIK_MAPPED_CLASS(TPeriodEx, TObject)
public:
    QString fStartDate;
    QString fEndDate;
    QString fInclude;
};

class TPeriodExs : public TTypedCollector<TPeriodEx>
{
    ZORVIK_MAPPED_CLASS(TPeriodExs, TCollector)
};

// Deputization update request.
class TMavuContent_C013Req : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C013Req, TObject)
public:
    TMavuContent_C013Req();
    ~TMavuContent_C013Req() override;
    QString fPmi;
    QString fPmiDeputy;
    QString fQualification;
    QString fRole;
    QString fPracticeNumber;
    std::unique_ptr<TPeriodExs> fPeriod;

    // Replaces the periods (the previous collection is destroyed).
    void SetPeriod(std::unique_ptr<TPeriodExs> period) { fPeriod = std::move(period); }
};

class TMavuContent_C014Res : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C014Res, TObject)
};

// Deputization check request.
class TMavuContent_C015Req : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C015Req, TObject)
public:
    QString fPmi;
    QString fFromDate;
    QString fToDate;
};

class TPeriod : public TObject
{
    ZORVIK_MAPPED_CLASS(TPeriod, TObject)
public:
    QString fStartDate;
    QString fEndDate;
};

class TPeriods : public TTypedCollector<TPeriod>
{
    ZORVIK_MAPPED_CLASS(TPeriods, TCollector)
};

class TDeputize : public TObject
{
    ZORVIK_MAPPED_CLASS(TDeputize, TObject)
public:
    TDeputize();
    ~TDeputize() override;
    QString fPmi;
    QString fQualification;
    QString fRole;
    QString fPracticeNumber;
    std::unique_ptr<TPeriods> fPeriod;
};

class TDeputizes : public TTypedCollector<TDeputize>
{
    ZORVIK_MAPPED_CLASS(TDeputizes, TCollector)
};

class TMavuContent_C016Res : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C016Res, TObject)
public:
    TMavuContent_C016Res();
    ~TMavuContent_C016Res() override;
    std::unique_ptr<TDeputizes> fDeputizedBy;
    std::unique_ptr<TDeputizes> fDeputizing;
};

// Practice information request.
class TMavuContent_C017Req : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C017Req, TObject)
public:
    QString fPracticeNumber;
};

class TWard : public TObject
{
    ZORVIK_MAPPED_CLASS(TWard, TObject)
public:
    TWard();
    ~TWard() override;
    QString fWard;
    QString fName;
    QString fCanHospitalize;
    QString fCompetenceLevel;
    QString fQualification;
    std::unique_ptr<TStringCollector> fBeds;
};

class TWards : public TTypedCollector<TWard>
{
    ZORVIK_MAPPED_CLASS(TWards, TCollector)
};

class TMavuContent_C018Res : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_C018Res, TObject)
public:
    TMavuContent_C018Res();
    ~TMavuContent_C018Res() override;
    QString fPracticeNumber;
    QString fName;
    std::unique_ptr<TWards> fWard;
};

// Code-list messages of the national system (ns_Mavu) or of the fund's REST interface (ns_nHif_RestApi /
// ns_nHif_RestApiXml). Never signed.
class TMavuMessage_N : public TMavuMessage
{
    ZORVIK_MAPPED_CLASS(TMavuMessage_N, TMavuMessage)
public:
    explicit TMavuMessage_N(TMavuNS typeNS = TMavuNS::ns_Mavu) : fTypeNS(typeNS) {}

    TMavuNS TypeNS() const { return fTypeNS; }
    bool IsFundKind() const { return fTypeNS == TMavuNS::ns_nHif_RestApi || fTypeNS == TMavuNS::ns_nHif_RestApiXml; }

    // An empty type of a fund kind counts as a C002 answer (the fund sends no envelope).
    int GetMessageTypeIndex() const override;
    bool MessageTypeIsError() const override;
    // Fund kinds: the first nomenclatureId of the request (one list per request); otherwise "get" (0) and
    // "vaccinelotnumber" (1).
    QString GetActionPath(quint32 index) const override;
    std::unique_ptr<TObject> GetContentObject() const override;
    TMavuNSInfo GetMavuNS() const override;

protected:
    TMavuNS fTypeNS;
};

// Deputization messages: the national system, signed.
class TMavuMessage_Deputize : public TMavuMessage_N
{
    ZORVIK_MAPPED_CLASS(TMavuMessage_Deputize, TMavuMessage_N)
public:
    using TMavuMessage_N::TMavuMessage_N;
    QString GetActionPath(quint32 index) const override;
    TMavuNSInfo GetMavuNS() const override;
};

// The practice-information query (C017 / C018).
class TMavuMessage_PracticeInfo : public TMavuMessage_N
{
    ZORVIK_MAPPED_CLASS(TMavuMessage_PracticeInfo, TMavuMessage_N)
public:
    using TMavuMessage_N::TMavuMessage_N;
    QString GetActionPath(quint32 index) const override;
};

/*
 * Renders a structured dosage instruction as one Bulgarian sentence through a lazily created,
 * process-wide parser. DosageParser sets the parser's kind, lets Prepare read the form words once,
 * then Parse chooses its lists by kind (the fund REST kinds against all others). It appends words
 * to a TSentence in a fixed order: quantity, form, route, frequency, period, intake times,
 * duration. The first letter is then raised and any free text follows on a new line. TypeNS is
 * overwritten by every call, while IsUpdated keeps Prepare from reading again.
 */
#include "nomenclatures/DosageParser.h"

#include "common/AppPath.h"
#include "common/AppServices.h"
#include "common/DecimalText.h"
#include "common/Errors.h"
#include "nomenclatures/Nomenclatures.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace {

// Created by the first Instance call and deleted by FreeInstance; a later Instance call creates a
// fresh parser with IsUpdated false again.
TMAVUDosageParser* gInstance = nullptr;

// Exists only so that Instance can construct the parser, whose constructor is protected.
class TParserInstance : public TMAVUDosageParser
{
};

// True for the two fund REST kinds, which take their form, route and intake lists from NCL017,
// NCL016 and NCL019.
bool IsFundRest(TMavuNS kind)
{
    return kind == TMavuNS::ns_nHif_RestApi || kind == TMavuNS::ns_nHif_RestApiXml;
}

// The sentence as it grows: every word lower-cased and followed by one blank; empty words add nothing.
class TSentence
{
public:
    explicit TSentence(TMAVUDosageParser::TNumbers numbers) : fPrinted(numbers == TMAVUDosageParser::TNumbers::Printed)
    {
    }
    void Word(const QString& word)
    {
        const QString w = word.trimmed();
        if (!w.isEmpty())
            fText += w.toLower() + u' ';
    }
    // Zero or negative counts add nothing, so callers can append a count without checking it
    // first.
    void Number(int n)
    {
        if (n > 0)
            fText += (fPrinted ? PrintedIntegerText(n) : QString::number(n)) + u' ';
    }
    // Only formats and appends nothing: the caller passes the result to Word, which then
    // lower-cases it.
    QString Decimal(double v) const { return fPrinted ? PrintedNumberText(v) : DecimalText(v); }
    QString& Text() { return fText; }

private:
    bool fPrinted;
    QString fText;
};

// Null when the registry holds no list of that name, so every caller checks before use.
const TMavuNomenclature* List(const char* name)
{
    return NomenclatureRegistry().GetNomenclatureByName(QString::fromLatin1(name));
}

// The singular (value) or plural of a code; the code itself when the list cannot be had.
QString UnitWord(const TMavuNomenclature* units, const QString& code, bool singular)
{
    if (!units)
        return code;
    return singular ? units->GetValue(code) : units->GetPlural(code);
}

} // namespace

TMAVUDosageParser& TMAVUDosageParser::Instance()
{
    if (!gInstance)
        gInstance = new TParserInstance();
    return *gInstance;
}

// A reference obtained earlier from Instance no longer refers to a live object after this call.
void TMAVUDosageParser::FreeInstance()
{
    delete gInstance;
    gInstance = nullptr;
}

QString TMAVUDosageParser::DosageParser(const TDosageInstruction& dosage, TMavuNS typeNS, TNumbers numbers)
{
    TMAVUDosageParser& parser = Instance();
    parser.TypeNS = typeNS;
    // Reads form.json only when the kind set here is ns_Mavu and nothing has been prepared yet; a
    // first call with another kind marks the parser prepared with an empty Forms.
    parser.Prepare();
    return parser.Parse(dosage, numbers);
}

std::unique_ptr<TMavuNomenclature> TMAVUDosageParser::ReadFormWords(const QString& fileName)
{
    auto forms = std::make_unique<TMavuNomenclature>();
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return forms;
    const QByteArray bytes = f.readAll().trimmed();
    if (bytes.isEmpty())
        return forms;
    // Without exceptions, malformed text gives a discarded value, which is not an object and so
    // raises EConvertError below; ordered_json keeps the items in file order.
    const auto json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!json.is_object())
        throw EConvertError(
            QStringLiteral("Файлът с думите за лекарствените форми \"%1\" не е валиден JSON обект.").arg(fileName));
    for (auto it = json.begin(); it != json.end(); ++it) {
        // Each top-level member adds an item, even one whose value is not an object, which then
        // keeps only its key.
        TMavuNomenclatureItem& item = forms->Add();
        item.Key = QString::fromStdString(it.key()).trimmed();
        if (!it.value().is_object())
            continue;
        for (auto m = it.value().begin(); m != it.value().end(); ++m) {
            if (!m.value().is_string())
                continue;
            const QString name = QString::fromStdString(m.key());
            const QString word = QString::fromStdString(m.value().get<std::string>());
            // When a name appears twice under different letter cases, the later member wins.
            if (name.compare(QStringLiteral("single"), Qt::CaseInsensitive) == 0)
                item.Value = word;
            else if (name.compare(QStringLiteral("plural"), Qt::CaseInsensitive) == 0)
                item.Plural = word;
        }
    }
    forms->Reindex();
    return forms;
}

QString TMAVUDosageParser::CodeListNames(TMavuNS kind)
{
    return IsFundRest(kind) ? QStringLiteral("NCL016,NCL018,NCL019,NCL017") : QStringLiteral("CL013,CL020,CL034,CL035");
}

bool TMAVUDosageParser::EnsureCodeListsFor(TMavuNS kind, const TExchangeContext& context)
{
    // The lists always come from the production system.
    TExchangeContext production = context;
    production.TestEnvironment = false;
    QString error;
    const bool loaded = EnsureCodeLists(CodeListNames(kind), production, error);
    // A failure that carries no error text returns false without showing anything.
    if (!loaded && !error.isEmpty())
        AppServices().ShowMessage(error);
    return loaded;
}

void TMAVUDosageParser::Prepare()
{
    if (IsUpdated)
        return;
    if (TypeNS == TMavuNS::ns_Mavu)
        Forms = ReadFormWords(AppFile(QStringLiteral("Mavu/Nomenclature/form.json")));
    // Set only after the read: when ReadFormWords throws, IsUpdated stays false and the next call
    // tries again.
    IsUpdated = true;
}

QString TMAVUDosageParser::Parse(const TDosageInstruction& dosage, TNumbers numbers) const
{
    const bool fund = IsFundRest(TypeNS);
    const TMavuNomenclature* forms = fund ? List("NCL017") : List("CL035");
    const TMavuNomenclature* routes = fund ? List("NCL016") : List("CL013");
    // Without either list no sentence is built at all, and the free text in fText is dropped too.
    if (!forms || !routes)
        return {};
    // Only ns_nHif_RestApi reads NCL018; ns_nHif_RestApiXml, although a fund kind, takes its units
    // from CL020.
    const TMavuNomenclature* units = TypeNS == TMavuNS::ns_nHif_RestApi ? List("NCL018") : List("CL020");
    const TMavuNomenclature* intakes = fund ? List("NCL019") : List("CL034");
    // The form words: form.json for the national kinds, the fund's own form list otherwise.
    const TMavuNomenclature* words = fund ? forms : Forms.get();

    TSentence s(numbers);
    // A zero quantity writes no number, but the form word below is still chosen, in the singular.
    if (dosage.fDoseQuantityValue > 0)
        s.Word(s.Decimal(dosage.fDoseQuantityValue));

    const QString& code = dosage.fDoseQuantityCode;
    if (!code.isEmpty()) {
        // A code the form list knows is worded from words, using the "default" entry when words
        // lacks that code; when words is null nothing is written. A code outside the form list is
        // written as it stands.
        if (forms->ContainsKey(code)) {
            // Singular up to one, so a quantity of 0.5 takes the singular word and 2 takes the
            // plural.
            const bool singular = dosage.fDoseQuantityValue <= 1;
            const QString key = words && words->ContainsKey(code) ? code : QStringLiteral("default");
            if (words)
                s.Word(singular ? words->GetValue(key) : words->GetPlural(key));
        } else {
            s.Word(code);
        }
    }

    if (dosage.fRoute > 0)
        s.Word(routes->GetValue(QString::number(dosage.fRoute)));

    // Frequency 1 gives "веднъж"; any other value gives its number and "пъти", and a frequency of
    // zero or less leaves out the number.
    if (dosage.fFrequency == 1) {
        s.Word(QStringLiteral("веднъж"));
    } else {
        s.Number(dosage.fFrequency);
        s.Word(QStringLiteral("пъти"));
    }
    s.Word(QStringLiteral("на"));
    // A period of 2 adds "всеки 2" before the unit; a period of 1 or less adds neither word.
    if (dosage.fPeriod > 1) {
        s.Word(QStringLiteral("всеки"));
        s.Number(dosage.fPeriod);
    }
    // Singular only for a period of exactly 1, so a period of 0 takes the plural. For example,
    // frequency 3 and period 1 give "3 пъти на " followed by the unit's singular.
    s.Word(UnitWord(units, dosage.fPeriodUnit, dosage.fPeriod == 1));

    // Both fWhen and fOffset must be non-null here.
    const QList<qint32>& when = dosage.fWhen->Values();
    const QList<qint32>& offsets = dosage.fOffset->Values();
    // Offsets pair with intake times by position: surplus offsets are ignored, times without an
    // offset get no offset text, and offsets of zero or less are left out.
    for (qsizetype i = 0; i < when.size(); ++i) {
        if (i < offsets.size()) {
            const qint32 minutes = offsets.at(i);
            if (minutes == 1)
                s.Word(QStringLiteral("%1 минута").arg(minutes));
            else if (minutes >= 2)
                s.Word(QStringLiteral("%1 минути").arg(minutes));
        }
        const QString intake = QString::number(when.at(i));
        // Without an intake list the raw code is written.
        if (!intakes) {
            s.Word(intake);
            continue;
        }
        for (const QString& part : intake.split(u','))
            s.Word(intakes->GetValue(part));
    }

    if (dosage.fBoundsDuration > 0) {
        s.Word(QStringLiteral("за"));
        s.Number(dosage.fBoundsDuration);
        // A duration of 1 takes the singular unit; any longer duration takes the plural.
        s.Word(UnitWord(units, dosage.fBoundsDurationUnit, dosage.fBoundsDuration == 1));
    }

    QString& text = s.Text();
    // Only the first character is raised, because Word lower-cased every word.
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    // The free text follows after CR LF. When no words were built, the final trim removes the
    // leading line break, so only the free text remains.
    if (!dosage.fText.isEmpty())
        text = QStringLiteral("%1\r\n%2").arg(text, dosage.fText);
    return text.trimmed();
}

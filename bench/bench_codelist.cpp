// A code-list answer (C002, unindented as the server sends it) holding one list of 20,000 entries, each with a key, a
// description and ten meta name/value attributes, as the national system sends its medicine list.
//
// load:   ours = LoadObjectFromXML into the object tree; baseline = libxml2's own parse of the same bytes into its
//         document tree (xmlReadMemory), the floor for any reader built on it.
// save:   ours = SaveObjectToXML of the tree, indented; baseline = libxml2 serializing its document tree, indented
//         (xmlDocDumpFormatMemory).
// memory: ours = heap held by the loaded tree; baseline = the size of the XML text.
// Each timing is the best of several interleaved runs (the machine is shared and noisy).
//
// Usage: bench_codelist [entries]   (default 20000)
#include "messages/Collections.h"
#include "messages/Envelope.h"
#include "messages/XmlReader.h"
#include "messages/XmlWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>

namespace {

// One name/value attribute of an entry. MakeAnswer assigns fName and fValue directly, so the
// setters never touch the generated values.
class TBenchMeta : public TObject
{
    ZORVIK_MAPPED_CLASS(TBenchMeta, TObject)
public:
    QString fName;
    QString fValue;
    QString GetName() const { return fName; }
    // Trims, then turns inner spaces into underscores: " atc code " becomes "atc_code". SetValue
    // below likewise trims and turns each single quote into a double quote.
    void SetName(const QString& v) { fName = v.trimmed().replace(u' ', u'_'); }
    QString GetValue() const { return fValue; }
    void SetValue(const QString& v) { fValue = v.trimmed().replace(u'\'', u'"'); }
};
// Maps the XML names name and value onto the two fields, reading and writing them through the
// accessors above.
ZORVIK_DEFINE_CLASS(TBenchMeta)
{
    return {
        ZORVIK_PROP_RW(name, fName, GetName, SetName),
        ZORVIK_PROP_RW(value, fValue, GetValue, SetValue),
    };
}

// The meta list of one entry, a typed collection of TBenchMeta registered under the TCollector
// base.
class TBenchMetas : public TTypedCollector<TBenchMeta>
{
    ZORVIK_MAPPED_CLASS(TBenchMetas, TCollector)
};
ZORVIK_DEFINE_EMPTY_CLASS(TBenchMetas)

class TBenchEntry : public TObject
{
    ZORVIK_MAPPED_CLASS(TBenchEntry, TObject)
public:
    QString fKey;
    QString fDescription;
    // Each entry owns its meta list from construction, so MakeAnswer can call AddItem on it
    // without creating it first.
    std::unique_ptr<TBenchMetas> fMeta = std::make_unique<TBenchMetas>();
};
ZORVIK_DEFINE_CLASS(TBenchEntry)
{
    return {
        ZORVIK_PROP(key, fKey),
        ZORVIK_PROP(description, fDescription),
        ZORVIK_PROP(meta, fMeta),
    };
}

class TBenchEntries : public TTypedCollector<TBenchEntry>
{
    ZORVIK_MAPPED_CLASS(TBenchEntries, TCollector)
};
ZORVIK_DEFINE_EMPTY_CLASS(TBenchEntries)

class TBenchNomenclature : public TObject
{
    ZORVIK_MAPPED_CLASS(TBenchNomenclature, TObject)
public:
    QString fNomenclatureId;
    // Created with the nomenclature, like the meta list of an entry, so entries can be added at
    // once.
    std::unique_ptr<TBenchEntries> fEntry = std::make_unique<TBenchEntries>();
};
ZORVIK_DEFINE_CLASS(TBenchNomenclature)
{
    return {
        ZORVIK_PROP(nomenclatureId, fNomenclatureId),
        ZORVIK_PROP(entry, fEntry),
    };
}

class TBenchNomenclatures : public TTypedCollector<TBenchNomenclature>
{
    ZORVIK_MAPPED_CLASS(TBenchNomenclatures, TCollector)
};
ZORVIK_DEFINE_EMPTY_CLASS(TBenchNomenclatures)

class TBenchC002 : public TObject
{
    ZORVIK_MAPPED_CLASS(TBenchC002, TObject)
public:
    std::unique_ptr<TBenchNomenclatures> fNomenclature = std::make_unique<TBenchNomenclatures>();
};
ZORVIK_DEFINE_CLASS(TBenchC002)
{
    return {
        ZORVIK_PROP(nomenclature, fNomenclature),
    };
}

// The envelope: a header plus contents held only as a TObject. The concrete contents type is
// supplied by PrepareProperty, and main passes this message to LoadObjectFromXML as its hooks
// object.
class TBenchMessage : public TObject, public TMappingHooks
{
    ZORVIK_MAPPED_CLASS(TBenchMessage, TObject)
public:
    std::unique_ptr<TMavuHeader> fHeader = std::make_unique<TMavuHeader>();
    std::unique_ptr<TObject> fContents;

    // fContents starts empty, so this is where a loaded message gets a TBenchC002 to fill under
    // "contents".
    void PrepareProperty(std::string_view name, TObject& instance) override
    {
        // The instance check limits this to the message's own property, not a "contents" property
        // of some nested object.
        if (&instance == this && name == "contents")
            fContents = std::make_unique<TBenchC002>();
    }
};
ZORVIK_DEFINE_CLASS(TBenchMessage)
{
    return {
        ZORVIK_PROP(header, fHeader),
        ZORVIK_PROP(contents, fContents),
    };
}

// The ten attribute names, given in this order to the ten metas of every entry.
const char* const kMetaNames[10] = {"atc_code",    "form_id", "route",    "price",   "is_otc",
                                    "is_narcotic", "mah",     "strength", "package", "nhif_code"};

// Builds the answer tree: a fixed header and one nomenclature, CL009, holding `entries` entries.
// Entry 0 gets key SA100000, entry 19999 gets SA119999.
std::unique_ptr<TBenchMessage> MakeAnswer(int entries)
{
    auto m = std::make_unique<TBenchMessage>();
    m->fHeader->fSender = QStringLiteral("4");
    m->fHeader->fSenderId = QStringLiteral("NHIS");
    m->fHeader->fRecipient = 1;
    m->fHeader->fRecipientId = QStringLiteral("Medic");
    m->fHeader->fMessageId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    m->fHeader->fMessageType = QStringLiteral("C002");
    m->fHeader->fCreatedOn = QStringLiteral("2024-03-10T09:15:30.123+02:00");
    auto contents = std::make_unique<TBenchC002>();
    TBenchNomenclature* list = contents->fNomenclature->AddItem();
    list->fNomenclatureId = QStringLiteral("CL009");
    for (int i = 0; i < entries; ++i) {
        TBenchEntry* e = list->fEntry->AddItem();
        e->fKey = QStringLiteral("SA%1").arg(100000 + i);
        e->fDescription = QStringLiteral("Лекарство %1 таблетки 500 mg").arg(i);
        for (int j = 0; j < 10; ++j) {
            TBenchMeta* meta = e->fMeta->AddItem();
            meta->fName = QString::fromLatin1(kMetaNames[j]);
            // Attribute 6 (mah) cycles through 50 text values. The others are numbers below 1000:
            // for i=3 and j=2 the value is (21+2)%1000 = 23.
            meta->fValue = (j == 6) ? QStringLiteral("Софарма %1").arg(i % 50) : QString::number((i * 7 + j) % 1000);
        }
    }
    m->fContents = std::move(contents);
    return m;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A ratio below 1 means ours is smaller or faster. The flush makes each line appear even if a
// later step stops the program.
void Print(const char* what, double ours, double baseline)
{
    std::printf("%s: ours=%.4f baseline=%.4f ratio=%.3f\n", what, ours, baseline, ours / baseline);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Any count below 1, including what atoi returns for non-numeric text (0), becomes 1.
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    // Initialises libxml2 before any timing, so the first timed parse does not pay for its setup.
    xmlInitParser();

    TXmlDocumentOptions options;
    options.prefix = QStringLiteral("mavu");
    options.namespaces = {{QStringLiteral("xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance")},
                          {QStringLiteral("mavu"), QStringLiteral("https://ns.example.invalid/nhis")}};
    // The server's answer comes without indentation; SaveToXML writes the indented form.
    TXmlDocumentOptions compact = options;
    // The compact text is what the loaders read. The indented text, built from a second identical
    // tree, is the reference that each save must reproduce byte for byte.
    compact.formatted = false;
    const QByteArray xml = SaveObjectToXML(*MakeAnswer(entries), compact);
    const QByteArray indented = SaveObjectToXML(*MakeAnswer(entries), options);
    std::printf("codelist: %d entries, %.1f MB of XML\n", entries, double(xml.size()) / 1e6);

    // Each best starts far above any real time and keeps the minimum over the three runs.
    double bestLoad = 1e9, bestParse = 1e9, bestSave = 1e9, bestDump = 1e9;
    size_t treeBytes = 0;
    for (int run = 0; run < 3; ++run) {
        {
            // uordblks counts bytes in allocated heap chunks. The difference across the load
            // covers the tree and anything else allocated during it, and the last run's value is
            // the one printed.
            const size_t before = mallinfo2().uordblks;
            auto start = std::chrono::steady_clock::now();
            auto m = std::make_unique<TBenchMessage>();
            LoadObjectFromXML(QByteArrayView(xml), *m, m.get());
            bestLoad = std::min(bestLoad, Seconds(start));
            treeBytes = mallinfo2().uordblks - before;

            start = std::chrono::steady_clock::now();
            const QByteArray again = SaveObjectToXML(*m, options);
            bestSave = std::min(bestSave, Seconds(start));
            // A check on the round trip: compact text loaded and saved indented must equal the
            // indented text written from the original tree.
            if (again != indented) {
                std::fprintf(stderr, "the tree did not write back the same bytes\n");
                return 1;
            }
        }
        {
            auto start = std::chrono::steady_clock::now();
            // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while parsing.
            xmlDocPtr doc = xmlReadMemory(xml.constData(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
            bestParse = std::min(bestParse, Seconds(start));
            if (!doc) {
                std::fprintf(stderr, "libxml2 could not parse the text\n");
                return 1;
            }
            start = std::chrono::steady_clock::now();
            xmlChar* out = nullptr;
            int size = 0;
            // The last argument, 1, asks for indented output, matching what SaveObjectToXML writes
            // with `options`.
            xmlDocDumpFormatMemory(doc, &out, &size, 1);
            bestDump = std::min(bestDump, Seconds(start));
            // Freed after the timing stops, so neither side pays for releasing its output.
            xmlFree(out);
            xmlFreeDoc(doc);
        }
    }
    Print("codelist save seconds", bestSave, bestDump);
    Print("codelist tree memory MB", double(treeBytes) / 1e6, double(xml.size()) / 1e6);
    Print("codelist load seconds", bestLoad, bestParse);
    return 0;
}

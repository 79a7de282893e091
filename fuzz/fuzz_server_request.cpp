// Bytes from a client of the integration server: however they are split into reads, the assembler cuts the same
// requests out of them; every request either loads into a message or raises one of our errors; a reply is
// always valid wire text in either code page.
#include "FuzzSupport.h"
#include "common/Errors.h"
#include "server/DSMessage.h"
#include "server/RequestAssembler.h"
#include "server/WireCodec.h"

#include <algorithm>
#include <vector>

namespace {

constexpr qsizetype kLimit = 4096; // small, so that the size limit is reached often

std::vector<TRequestAssembler::TValue> Assemble(const QByteArray& bytes, const std::vector<qsizetype>& cuts)
{
    TRequestAssembler assembler(kLimit);
    std::vector<TRequestAssembler::TValue> values;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        for (auto& value : assembler.Feed(bytes.mid(from, cut - from)))
            values.push_back(std::move(value));
        from = cut;
    }
    for (auto& value : assembler.Feed(bytes.mid(from)))
        values.push_back(std::move(value));
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses where the reads are cut: every (n+1)-th byte, n from its low bits.
    const qsizetype step = 1 + (data[0] & 0x1f);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    std::vector<qsizetype> cuts;
    for (qsizetype at = step; at < bytes.size(); at += step)
        cuts.push_back(at);

    const auto whole = Assemble(bytes, {});
    for (const auto& value : whole)
        FUZZ_CHECK(value.tooLarge || (!value.bytes.isEmpty() && value.bytes.size() <= kLimit),
                   "a request is not empty and not beyond the limit");

    // Only a bare top-level token ends with the read that carries it; every bracketed or quoted request is cut
    // out the same way however the reads fall.
    const auto delimited = [](const TRequestAssembler::TValue& value) {
        return !value.tooLarge && QByteArrayView("{[\"}]").contains(value.bytes.front());
    };
    if (std::all_of(whole.begin(), whole.end(), delimited)) {
        const auto pieces = Assemble(bytes, cuts);
        FUZZ_CHECK(whole.size() == pieces.size(), "the same number of requests however the reads are cut");
        for (size_t i = 0; i < whole.size(); ++i)
            FUZZ_CHECK(whole[i].bytes == pieces[i].bytes, "the same request however the reads are cut");
    }

    static const TWireCodec windows1251(QStringLiteral("windows-1251"));
    static const TWireCodec utf8(QStringLiteral("UTF-8"));
    for (const auto& value : whole) {
        if (value.tooLarge)
            continue;
        for (const TWireCodec* codec : {&windows1251, &utf8}) {
            const auto text = codec->Decode(value.bytes);
            if (!text)
                continue;
            try {
                TDSMessage message;
                message.LoadFromJSON(*text);
                const QByteArray reply = codec->Encode(message.SaveToJSON());
                const auto back = codec->Decode(reply);
                FUZZ_CHECK(back.has_value(), "a reply decodes in its own code page");
                TDSMessage again;
                again.LoadFromJSON(*back);
                FUZZ_CHECK(again.SaveToJSON() == message.SaveToJSON(), "a reply reads back as itself");
            } catch (const EError&) {
                // A request the server answers with an error or not at all.
            }
        }
    }
    return 0;
}

/*
 * Wraps a named code page for the wire. Each call builds fresh Qt converters from the name, so no
 * converter state is shared between calls. The constructor checks that the code page carries the
 * JSON structural characters byte for byte. Decode converts one whole request. Encode writes a
 * reply, escaping what the code page cannot carry.
 */
#include "server/WireCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

QByteArray NameBytes(const QString& name)
{
    return name.toLatin1();
}

} // namespace

TWireCodec::TWireCodec(const QString& encodingName) : fName(encodingName)
{
    QStringEncoder encoder(NameBytes(fName).constData());
    QStringDecoder decoder(NameBytes(fName).constData());
    if (!encoder.isValid() || !decoder.isValid())
        return;
    // The probe holds the characters the assembler scans for; the code page is usable only when
    // they encode to exactly their single Latin-1 bytes.
    const QString ascii = QStringLiteral("{\"a\\\": 1}[]");
    const QByteArray bytes = encoder.encode(ascii);
    fUsable = !encoder.hasError() && bytes == ascii.toLatin1();
}

std::optional<QString> TWireCodec::Decode(const QByteArray& bytes) const
{
    // Stateless, so every request is decoded from a fresh state; hasError reports a byte sequence
    // with no character.
    QStringDecoder decoder(NameBytes(fName).constData(), QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool TWireCodec::Encodable(QStringView piece) const
{
    QStringEncoder encoder(NameBytes(fName).constData());
    const QByteArray bytes = encoder.encode(piece);
    if (encoder.hasError())
        return false;
    // Some converters substitute a character they lack instead of reporting it: the round trip tells.
    QStringDecoder decoder(NameBytes(fName).constData());
    const QString back = decoder.decode(bytes);
    return !decoder.hasError() && back == piece;
}

QByteArray TWireCodec::Encode(const QString& jsonText) const
{
    QString escaped;
    escaped.reserve(jsonText.size());
    for (qsizetype i = 0; i < jsonText.size(); ++i) {
        const QChar c = jsonText.at(i);
        if (c.unicode() < 0x80) {
            escaped.append(c);
            continue;
        }
        const qsizetype length =
            c.isHighSurrogate() && i + 1 < jsonText.size() && jsonText.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QStringView piece = QStringView(jsonText).mid(i, length);
        if (Encodable(piece)) {
            escaped.append(piece);
        } else {
            for (const QChar unit : piece)
                escaped.append(QStringLiteral("\\u%1").arg(unit.unicode(), 4, 16, QLatin1Char('0')));
        }
        // Together with the loop's increment, this skips the low surrogate already handled.
        i += length - 1;
    }
    QStringEncoder encoder(NameBytes(fName).constData());
    return encoder.encode(escaped);
}

#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The code page of the integration server's wire (windows-1251 unless configured otherwise). Requests are decoded
// whole, once assembled, so a multi-byte character split over two reads is no error.
class TWireCodec
{
public:
    explicit TWireCodec(const QString& encodingName);

    // The code page is known and keeps ASCII as single bytes (the request assembler relies on it).
    bool IsUsable() const { return fUsable; }
    const QString& Name() const { return fName; }

    // The text of the bytes; nothing when a byte sequence has no character in the code page.
    std::optional<QString> Decode(const QByteArray& bytes) const;
    // The bytes of a JSON text; a character the code page cannot carry is written as a \uXXXX escape, which
    // is valid JSON because every character outside ASCII in our replies stands inside a string.
    QByteArray Encode(const QString& jsonText) const;

private:
    bool Encodable(QStringView piece) const;

    QString fName;
    bool fUsable = false;
};

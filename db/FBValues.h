#pragma once

// Internal to db/: the translation between our values (QVariant) and the bytes of a Firebird message buffer.
// The functions call the client library's metadata and utility interfaces, which report errors as
// Firebird::FbException; the caller turns those into EDatabaseError. Values that do not fit the parameter's
// type raise EDatabaseError themselves.

#include <QByteArray>
#include <QVariant>
#include <firebird/Interface.h>
#include <functional>

namespace fbvalues {

// The bytes a character or text-blob parameter sends: what a user would type for the value, as UTF-8.
QByteArray TextBytes(const QVariant& value);

// Creates a blob with the given bytes and answers its id.
using TBlobWriter = std::function<ISC_QUAD(const QByteArray& bytes)>;
// The content of the blob with that id: QString for a text blob, QByteArray otherwise.
using TBlobReader = std::function<QVariant(const ISC_QUAD& id, bool text)>;

// Writes value (null flag included) into parameter `index` of the message `meta` laid out in `buffer`. A null
// value binds SQL NULL. A VARYING parameter takes `text` (its TextBytes); the message must be wide enough.
void StoreParam(Firebird::IUtil* util, Firebird::IMessageMetadata* meta, Firebird::ThrowStatusWrapper* st,
                unsigned index, const QVariant& value, const QByteArray& text, unsigned char* buffer,
                const TBlobWriter& writeBlob);

// The value of column `index` of the message `meta` in `buffer`: null QVariant for SQL NULL; text as QString
// (CHAR without its trailing blanks), OCTETS text as QByteArray, integers as int / qint64, scaled numbers and
// floating values as double, DATE / TIME / TIMESTAMP as QDate / QTime / QDateTime, BOOLEAN as bool, blobs
// through readBlob.
QVariant LoadField(Firebird::IUtil* util, Firebird::IMessageMetadata* meta, Firebird::ThrowStatusWrapper* st,
                   unsigned index, const unsigned char* buffer, const TBlobReader& readBlob);

// A signed little-endian integer of 1..8 bytes, as the info calls answer their numbers.
qint64 ReadLittleEndian(const unsigned char* p, int length);

} // namespace fbvalues

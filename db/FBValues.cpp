/*
 * Converts between Qt values and the raw message buffers of the Firebird OO API. StoreParam fills
 * one parameter of an input message. It sets the null indicator, reads the offset, type (nullable
 * bit cleared) and scale from the metadata, converts the QVariant to that type and copies the
 * bytes in. TextBytes supplies the UTF-8 text it expects for VARYING and text blobs. LoadField
 * reads one column of an output message back into a QVariant. Blob contents only pass through the
 * caller's TBlobWriter/TBlobReader, and conversion failures raise EDatabaseError naming the
 * 1-based parameter.
 */
#include "db/FBValues.h"

#include "common/DecimalText.h"
#include "db/FBDatabase.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <cmath>
#include <cstdint>
#include <cstring>

using namespace Firebird;

namespace fbvalues {

namespace {

// Character set id of OCTETS. Only the low byte of getCharSet is compared, so collation bits in
// the higher byte do not hide it.
constexpr unsigned kCharsetOctets = 1;
// Blob sub-type 1 is text. readBlob receives true only for it, and every other sub-type is read as
// binary.
constexpr int kBlobSubTypeText = 1;

// Cut to 100 characters so a long value does not swamp the error message.
QString Describe(const QVariant& value)
{
    return value.toString().left(100);
}

// index is 0-based, so the message shows index + 1, matching the 1-based numbering of StoreParam's
// other errors.
[[noreturn]] void RaiseConversion(int index, const QVariant& value, const char* target)
{
    throw EDatabaseError(QStringLiteral("Стойността „%1“ не може да се преобразува в %2 (параметър %3)")
                             .arg(Describe(value), QLatin1StringView(target))
                             .arg(index + 1));
}

// Bool counts as integral, so true binds 1 to an integer column of scale 0.
bool IsIntegral(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool ToDouble(const QVariant& v, double& out)
{
    bool ok = false;
    if (v.typeId() == QMetaType::QString)
        out = v.toString().trimmed().toDouble(&ok);
    else
        out = v.toDouble(&ok);
    return ok && std::isfinite(out);
}

// The scaled integer a NUMERIC/DECIMAL or plain integer parameter holds.
bool ToScaledInt(const QVariant& v, int scale, qint64& out)
{
    // Firebird scales are zero or negative, so digits is the number of fractional digits.
    // NUMERIC(9,2) has scale -2, giving digits 2.
    const int digits = -scale;
    // An integral value at scale 0 is copied exactly. With a scale it goes through double: 5 at
    // scale -2 becomes 500.
    if (IsIntegral(v) && digits == 0) {
        bool ok = false;
        out = v.toLongLong(&ok);
        return ok;
    }
    // An integer string at scale 0 is parsed directly, keeping precision beyond 2^53 that a double
    // would lose. A non-integer string such as "2.5" falls through to the double path.
    if (v.typeId() == QMetaType::QString && digits == 0) {
        bool ok = false;
        out = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return true;
    }
    double d = 0;
    if (!ToDouble(v, d))
        return false;
    // std::round rounds halves away from zero. 7.125 at digits 2 gives 712.5, which becomes 713.
    // "2.5" at digits 0 gives 3.
    const double scaled = std::round(d * std::pow(10.0, digits));
    // 9.2e18 lies just below the qint64 maximum (about 9.22e18), so the cast below stays in range.
    if (std::fabs(scaled) >= 9.2e18)
        return false;
    out = static_cast<qint64>(scaled);
    return true;
}

bool ToDate(const QVariant& v, QDate& out)
{
    switch (v.typeId()) {
    case QMetaType::QDate:
        out = v.toDate();
        break;
    case QMetaType::QDateTime:
        out = v.toDateTime().date();
        break;
    case QMetaType::QString: {
        const QString text = v.toString().trimmed();
        // The ISO form is tried on the first 10 characters, so a string with a time after the date
        // still yields the date. Otherwise the day.month.year form is tried.
        out = QDate::fromString(text.left(10), Qt::ISODate);
        if (!out.isValid())
            out = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
        break;
    }
    default:
        return false;
    }
    // Years of zero or below are rejected, as are invalid dates.
    return out.isValid() && out.year() > 0;
}

bool ToTime(const QVariant& v, QTime& out)
{
    switch (v.typeId()) {
    case QMetaType::QTime:
        out = v.toTime();
        break;
    case QMetaType::QDateTime:
        out = v.toDateTime().time();
        break;
    case QMetaType::QString:
        // Accepts HH:mm, HH:mm:ss and HH:mm:ss.zzz.
        out = QTime::fromString(v.toString().trimmed(), Qt::ISODateWithMs);
        break;
    default:
        return false;
    }
    return out.isValid();
}

bool ToDateTime(const QVariant& v, QDateTime& out)
{
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        out = v.toDateTime();
        break;
    case QMetaType::QDate:
        out = v.toDate().startOfDay();
        break;
    case QMetaType::QString: {
        QString text = v.toString().trimmed();
        // The space is turned into 'T' so "yyyy-MM-dd HH:mm:ss" parses as ISO. A date-only string
        // of either ToDate form then falls back to midnight of that day.
        text.replace(u' ', u'T');
        out = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!out.isValid()) {
            QDate date;
            if (ToDate(v, date))
                out = date.startOfDay();
        }
        break;
    }
    default:
        return false;
    }
    return out.isValid() && out.date().year() > 0;
}

ISC_TIME EncodeTime(IUtil* util, const QTime& t)
{
    // Firebird time fractions are ten-thousandths of a second, so milliseconds are multiplied by
    // 10. 250 ms becomes 2500.
    return util->encodeTime(static_cast<unsigned>(t.hour()), static_cast<unsigned>(t.minute()),
                            static_cast<unsigned>(t.second()), static_cast<unsigned>(t.msec()) * 10);
}

ISC_DATE EncodeDate(IUtil* util, const QDate& d)
{
    return util->encodeDate(static_cast<unsigned>(d.year()), static_cast<unsigned>(d.month()),
                            static_cast<unsigned>(d.day()));
}

QTime DecodeTime(IUtil* util, ISC_TIME value)
{
    unsigned h = 0, m = 0, s = 0, fractions = 0;
    util->decodeTime(value, &h, &m, &s, &fractions);
    // Dividing by 10 drops the fourth fractional digit: 2507 fractions read back as 250 ms.
    return QTime(static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(fractions / 10));
}

QDate DecodeDate(IUtil* util, ISC_DATE value)
{
    unsigned y = 0, m = 0, d = 0;
    util->decodeDate(value, &y, &m, &d);
    return QDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
}

// memcpy instead of a pointer cast, because a message offset need not be aligned for T.
template <typename T> void Store(unsigned char* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

template <typename T> T Load(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

} // namespace

// Assembles the bytes from the last, most significant one down, then sign-extends when the top bit
// is set and length is under 8. {0xFE, 0xFF} gives 65534, and subtracting 65536 yields -2.
qint64 ReadLittleEndian(const unsigned char* p, int length)
{
    qint64 value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    if (length > 0 && length < 8 && (p[length - 1] & 0x80))
        value -= qint64(1) << (8 * length);
    return value;
}

// The text form used for VARYING parameters and for blobs given anything but a QByteArray. true
// becomes "1" and a QDateTime becomes "yyyy-MM-dd HH:mm:ss.zzz".
QByteArray TextBytes(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        return v.toByteArray();
    case QMetaType::Bool:
        return v.toBool() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return DecimalText(v.toDouble()).toUtf8();
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate).toUtf8();
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
    default:
        return v.toString().toUtf8();
    }
}

// text is the caller's TextBytes of v and is only used for VARYING. A null flag of -1 marks SQL
// NULL, and the value bytes are then left untouched.
void StoreParam(IUtil* util, IMessageMetadata* meta, ThrowStatusWrapper* st, unsigned index, const QVariant& v,
                const QByteArray& text, unsigned char* buffer, const TBlobWriter& writeBlob)
{
    unsigned char* p = buffer + meta->getOffset(st, index);
    short* nullFlag = reinterpret_cast<short*>(buffer + meta->getNullOffset(st, index));
    if (v.isNull()) {
        *nullFlag = -1;
        return;
    }
    *nullFlag = 0;
    const unsigned type = meta->getType(st, index) & ~1u;
    const int scale = meta->getScale(st, index);
    const int position = static_cast<int>(index);
    switch (type) {
    case SQL_VARYING:
        // VARYING is a 2-byte length followed by the bytes.
        Store<quint16>(p, static_cast<quint16>(text.size()));
        std::memcpy(p + 2, text.constData(), static_cast<size_t>(text.size()));
        break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        qint64 n = 0;
        if (!ToScaledInt(v, scale, n))
            RaiseConversion(position, v, "число");
        // Range checks come after scaling. 400 into NUMERIC(4,2) stored as SMALLINT scales to
        // 40000, which exceeds 32767 and raises the SMALLINT error.
        if (type == SQL_SHORT) {
            if (n < -32768 || n > 32767)
                RaiseConversion(position, v, "SMALLINT");
            Store<qint16>(p, static_cast<qint16>(n));
        } else if (type == SQL_LONG) {
            if (n < INT32_MIN || n > INT32_MAX)
                RaiseConversion(position, v, "INTEGER");
            Store<qint32>(p, static_cast<qint32>(n));
        } else {
            Store<qint64>(p, n);
        }
        break;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double d = 0;
        if (!ToDouble(v, d))
            RaiseConversion(position, v, "число");
        if (type == SQL_FLOAT)
            Store<float>(p, static_cast<float>(d));
        else
            Store<double>(p, d);
        break;
    }
    case SQL_TYPE_DATE: {
        QDate date;
        if (!ToDate(v, date))
            RaiseConversion(position, v, "дата");
        Store<ISC_DATE>(p, EncodeDate(util, date));
        break;
    }
    case SQL_TYPE_TIME: {
        QTime time;
        if (!ToTime(v, time))
            RaiseConversion(position, v, "час");
        Store<ISC_TIME>(p, EncodeTime(util, time));
        break;
    }
    case SQL_TIMESTAMP: {
        QDateTime stamp;
        if (!ToDateTime(v, stamp))
            RaiseConversion(position, v, "дата и час");
        ISC_TIMESTAMP ts{EncodeDate(util, stamp.date()), EncodeTime(util, stamp.time())};
        Store<ISC_TIMESTAMP>(p, ts);
        break;
    }
    case SQL_BOOLEAN: {
        bool b = false;
        // After trimming and lowering, an empty string, "0", "false", "f" and "n" are false.
        // Anything else, "no" included, is true.
        if (v.typeId() == QMetaType::QString) {
            const QString t = v.toString().trimmed().toLower();
            b = !(t.isEmpty() || t == u"0" || t == u"false" || t == u"f" || t == u"n");
        } else {
            b = v.toBool();
        }
        Store<unsigned char>(p, b ? 1 : 0);
        break;
    }
    case SQL_BLOB:
        // A QByteArray is written as raw bytes and any other value as UTF-8 text. The blob id
        // returned by writeBlob is what goes into the message.
        Store<ISC_QUAD>(p, writeBlob(v.typeId() == QMetaType::QByteArray ? v.toByteArray() : TextBytes(v)));
        break;
    // An untyped parameter (for example "? IS NULL") only has its null flag set.
    case SQL_NULL:
        break;
    default:
        throw EDatabaseError(QStringLiteral("Неподдържан тип %1 на параметър %2").arg(type).arg(index + 1));
    }
}

QVariant LoadField(IUtil* util, IMessageMetadata* meta, ThrowStatusWrapper* st, unsigned index,
                   const unsigned char* buffer, const TBlobReader& readBlob)
{
    // A nonzero null indicator means SQL NULL, which is returned as an invalid QVariant.
    if (Load<short>(buffer + meta->getNullOffset(st, index)) != 0)
        return {};
    const unsigned char* p = buffer + meta->getOffset(st, index);
    const unsigned type = meta->getType(st, index) & ~1u;
    const int scale = meta->getScale(st, index);
    // Scaled integers become double, which need not be exact: raw 1234 at scale -2 gives 12.34 as
    // a double.
    const auto scaled = [scale](qint64 n) -> QVariant { return double(n) / std::pow(10.0, -scale); };
    switch (type) {
    case SQL_VARYING: {
        const quint16 length = Load<quint16>(p);
        const char* text = reinterpret_cast<const char*>(p + 2);
        // OCTETS columns stay bytes. All other character sets are decoded as UTF-8.
        if ((meta->getCharSet(st, index) & 0xFF) == kCharsetOctets)
            return QByteArray(text, length);
        return QString::fromUtf8(text, length);
    }
    case SQL_TEXT: {
        // CHAR is fixed length and space-padded, so trailing spaces are stripped before decoding.
        // OCTETS keeps every byte.
        const unsigned length = meta->getLength(st, index);
        const char* text = reinterpret_cast<const char*>(p);
        if ((meta->getCharSet(st, index) & 0xFF) == kCharsetOctets)
            return QByteArray(text, length);
        QByteArray bytes(text, length);
        while (!bytes.isEmpty() && bytes.back() == ' ')
            bytes.chop(1);
        return QString::fromUtf8(bytes);
    }
    case SQL_SHORT:
        // Unscaled SMALLINT and INTEGER give int, and BIGINT gives qint64.
        return scale ? scaled(Load<qint16>(p)) : QVariant(int(Load<qint16>(p)));
    case SQL_LONG:
        return scale ? scaled(Load<qint32>(p)) : QVariant(int(Load<qint32>(p)));
    case SQL_INT64:
        return scale ? scaled(Load<qint64>(p)) : QVariant(Load<qint64>(p));
    case SQL_FLOAT:
        return double(Load<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return Load<double>(p);
    case SQL_TYPE_DATE:
        return DecodeDate(util, Load<ISC_DATE>(p));
    case SQL_TYPE_TIME:
        return DecodeTime(util, Load<ISC_TIME>(p));
    case SQL_TIMESTAMP: {
        const ISC_TIMESTAMP ts = Load<ISC_TIMESTAMP>(p);
        return QDateTime(DecodeDate(util, ts.timestamp_date), DecodeTime(util, ts.timestamp_time));
    }
    case SQL_BOOLEAN:
        return Load<unsigned char>(p) != 0;
    case SQL_BLOB:
        return readBlob(Load<ISC_QUAD>(p), meta->getSubType(st, index) == kBlobSubTypeText);
    default:
        // An unhandled type yields a null QVariant, which looks the same as SQL NULL.
        return {};
    }
}

} // namespace fbvalues

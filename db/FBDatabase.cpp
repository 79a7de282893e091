#include "db/FBDatabase.h"

#include "common/AppPath.h"
#include "common/Settings.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTime>
#include <cmath>
#include <cstring>
#include <firebird/Interface.h>
#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

using namespace Firebird;

namespace {

constexpr unsigned kDialect = 3;
constexpr unsigned kCharsetOctets = 1;
constexpr int kBlobSubTypeText = 1;
constexpr unsigned kMaxVarcharBytes = 32765;

IMaster* Master()
{
    static IMaster* const master = [] {
        PrepareFirebirdEnvironment();
        return fb_get_master_interface();
    }();
    return master;
}

IUtil* Util()
{
    return Master()->getUtilInterface();
}

QString StatusText(IStatus* status)
{
    char buffer[4096];
    Util()->formatStatus(buffer, sizeof buffer, status);
    return QString::fromUtf8(buffer).trimmed();
}

// One reusable status per owner: every API call clears it first, so it can serve call after call.
class TStatus
{
public:
    TStatus() : fRaw(Master()->getStatus()), fWrapper(fRaw) {}
    ~TStatus() { fRaw->dispose(); }
    TStatus(const TStatus&) = delete;
    TStatus& operator=(const TStatus&) = delete;
    ThrowStatusWrapper* operator->() { return &fWrapper; }
    ThrowStatusWrapper* Get() { return &fWrapper; }

private:
    IStatus* fRaw;
    ThrowStatusWrapper fWrapper;
};

[[noreturn]] void RaiseFrom(const FbException& e)
{
    throw EDatabaseError(StatusText(e.getStatus()));
}

QByteArray DatabaseNameBytes(const QString& name)
{
    return name.toUtf8();
}

// Builds a parameter block; the builder is released before returning.
template <typename Fill> QByteArray BuildXpb(unsigned kind, Fill fill)
{
    TStatus st;
    IXpbBuilder* xpb = Util()->getXpbBuilder(st.Get(), kind, nullptr, 0);
    try {
        fill(xpb, st.Get());
        QByteArray bytes(reinterpret_cast<const char*>(xpb->getBuffer(st.Get())),
                         static_cast<qsizetype>(xpb->getBufferLength(st.Get())));
        xpb->dispose();
        return bytes;
    } catch (...) {
        xpb->dispose();
        throw;
    }
}

QByteArray ConnectDpb(const TFBConnectParams& params, bool create, int pageSize, int dialect)
{
    return BuildXpb(IXpbBuilder::DPB, [&](IXpbBuilder* dpb, ThrowStatusWrapper* st) {
        dpb->insertTag(st, isc_dpb_utf8_filename);
        if (!params.UserName.isEmpty())
            dpb->insertString(st, isc_dpb_user_name, params.UserName.toUtf8().constData());
        if (!params.Password.isEmpty())
            dpb->insertString(st, isc_dpb_password, params.Password.toUtf8().constData());
        dpb->insertString(st, isc_dpb_lc_ctype, "UTF8");
        dpb->insertInt(st, isc_dpb_sql_dialect, dialect);
        if (create) {
            dpb->insertInt(st, isc_dpb_page_size, pageSize);
            dpb->insertString(st, isc_dpb_set_db_charset, "UTF8");
        }
    });
}

const QByteArray& TransactionTpb()
{
    static const QByteArray tpb = BuildXpb(IXpbBuilder::TPB, [](IXpbBuilder* b, ThrowStatusWrapper* st) {
        b->insertTag(st, isc_tpb_write);
        b->insertTag(st, isc_tpb_read_committed);
        b->insertTag(st, isc_tpb_rec_version);
        b->insertTag(st, isc_tpb_nowait);
    });
    return tpb;
}

qint64 ReadLittleEndian(const unsigned char* p, int length)
{
    qint64 value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    if (length > 0 && length < 8 && (p[length - 1] & 0x80))
        value -= qint64(1) << (8 * length);
    return value;
}

QString Describe(const QVariant& value)
{
    return value.toString().left(100);
}

[[noreturn]] void RaiseConversion(int index, const QVariant& value, const char* target)
{
    throw EDatabaseError(QStringLiteral("Стойността „%1“ не може да се преобразува в %2 (параметър %3)")
                             .arg(Describe(value), QLatin1StringView(target))
                             .arg(index + 1));
}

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
    const int digits = -scale;
    if (IsIntegral(v) && digits == 0) {
        bool ok = false;
        out = v.toLongLong(&ok);
        return ok;
    }
    if (v.typeId() == QMetaType::QString && digits == 0) {
        bool ok = false;
        out = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return true;
    }
    double d = 0;
    if (!ToDouble(v, d))
        return false;
    const double scaled = std::round(d * std::pow(10.0, digits));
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
        out = QDate::fromString(text.left(10), Qt::ISODate);
        if (!out.isValid())
            out = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
        break;
    }
    default:
        return false;
    }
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

ISC_TIME EncodeTime(const QTime& t)
{
    return Util()->encodeTime(static_cast<unsigned>(t.hour()), static_cast<unsigned>(t.minute()),
                              static_cast<unsigned>(t.second()), static_cast<unsigned>(t.msec()) * 10);
}

ISC_DATE EncodeDate(const QDate& d)
{
    return Util()->encodeDate(static_cast<unsigned>(d.year()), static_cast<unsigned>(d.month()),
                              static_cast<unsigned>(d.day()));
}

QTime DecodeTime(ISC_TIME value)
{
    unsigned h = 0, m = 0, s = 0, fractions = 0;
    Util()->decodeTime(value, &h, &m, &s, &fractions);
    return QTime(static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(fractions / 10));
}

QDate DecodeDate(ISC_DATE value)
{
    unsigned y = 0, m = 0, d = 0;
    Util()->decodeDate(value, &y, &m, &d);
    return QDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
}

// Text for a character parameter: what a user would type for that value.
QByteArray TextBytes(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        return v.toByteArray();
    case QMetaType::Bool:
        return v.toBool() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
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

// ---------------------------------------------------------------------------------------------------------------
// Environment and settings

void PrepareFirebirdEnvironment()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!qEnvironmentVariableIsEmpty("FIREBIRD_LOCK"))
            return;
        QString dir;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QDir(runtime).exists())
            dir = runtime + QStringLiteral("/firebird");
        else
            dir = QStringLiteral("/tmp/firebird-%1").arg(getuid());
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("FIREBIRD_LOCK", QFile::encodeName(dir));
    });
}

bool IsServerLocation(const QString& location)
{
    static const QRegularExpression server(QStringLiteral("^[A-Za-z0-9._\\-]+(/[A-Za-z0-9]+)?:.+$"));
    return !QDir::isAbsolutePath(location) && server.match(location).hasMatch();
}

namespace {
QString ConfiguredLocation()
{
    QString location = ReadKeyString(QStringLiteral("database"), QStringLiteral("location")).trimmed();
    if (location.isEmpty())
        location = QStringLiteral("data/ZORVIK_P.FDB");
    return location;
}
} // namespace

QString LocalDatabaseFile()
{
    const QString location = ConfiguredLocation();
    if (IsServerLocation(location))
        return {};
    if (QDir::isAbsolutePath(location))
        return QDir::cleanPath(location);
    return QDir::cleanPath(AppFile(location));
}

TFBConnectParams DefaultConnectParams()
{
    TFBConnectParams params;
    const QString location = ConfiguredLocation();
    params.Database = IsServerLocation(location) ? location : LocalDatabaseFile();
    params.UserName = ReadKeyString(QStringLiteral("database"), QStringLiteral("user")).trimmed();
    if (params.UserName.isEmpty())
        params.UserName = QStringLiteral("sysdba");
    params.Password =
        ReadKeyString(QStringLiteral("database"), QStringLiteral("password"), QStringLiteral("qlotvynex"));
    return params;
}

// ---------------------------------------------------------------------------------------------------------------
// Implementation records

struct TFBDatabase::TImpl
{
    TStatus Status;
    IProvider* Provider = nullptr;
    IAttachment* Attachment = nullptr;
    ITransaction* Transaction = nullptr;
    std::set<TFBStatement::TImpl*> Statements;

    ITransaction* EnsureTransaction();
    IAttachment* Att();
    void CloseCursors();
};

struct TFBStatement::TImpl
{
    TFBDatabase::TImpl* Db = nullptr;
    QString SqlText;
    mutable TStatus Status;
    IStatement* Statement = nullptr;
    unsigned Flags = 0;
    unsigned Type = 0;

    IMessageMetadata* DeclaredIn = nullptr; // as the server describes the parameters
    IMessageMetadata* In = nullptr;         // what we send: character parameters as VARCHAR of a fitting length
    std::vector<unsigned> InLengths;
    std::vector<unsigned char> InBuffer;
    std::vector<QVariant> Params;

    IMessageMetadata* Out = nullptr;
    std::vector<unsigned char> OutBuffer;
    std::vector<QString> FieldNames;

    IResultSet* Cursor = nullptr;
    bool HasRow = false;

    ~TImpl() { FreeHandles(); }

    void CheckUsable() const
    {
        if (!Db || !Statement)
            throw EDatabaseError(QStringLiteral("Не сте съврзани с базата данни!"));
    }
    void CheckField(int index) const
    {
        if (index < 0 || index >= static_cast<int>(FieldNames.size()))
            throw EDatabaseError(QStringLiteral("Няма поле с номер %1 в заявката").arg(index));
    }

    void FreeHandles();
    void CloseCursor();
    void BuildInput(const std::vector<unsigned>& lengths);
    void FillInput(ITransaction* tra);
    QVariant ReadBlob(const ISC_QUAD& id, bool text) const;
};

ITransaction* TFBDatabase::TImpl::EnsureTransaction()
{
    if (!Transaction) {
        const QByteArray& tpb = TransactionTpb();
        Transaction = Att()->startTransaction(Status.Get(), static_cast<unsigned>(tpb.size()),
                                              reinterpret_cast<const unsigned char*>(tpb.constData()));
    }
    return Transaction;
}

IAttachment* TFBDatabase::TImpl::Att()
{
    if (!Attachment)
        throw EDatabaseError(QStringLiteral("Не сте съврзани с базата данни!"));
    return Attachment;
}

void TFBDatabase::TImpl::CloseCursors()
{
    for (TFBStatement::TImpl* s : Statements)
        s->CloseCursor();
}

void TFBStatement::TImpl::CloseCursor()
{
    HasRow = false;
    if (!Cursor)
        return;
    try {
        Cursor->close(Status.Get());
    } catch (const FbException&) {
        // A cursor the server already closed (its transaction ended) only needs its handle released.
        Cursor->release();
    }
    Cursor = nullptr;
}

void TFBStatement::TImpl::FreeHandles()
{
    CloseCursor();
    for (IMessageMetadata** meta : {&In, &DeclaredIn, &Out}) {
        if (*meta)
            (*meta)->release();
        *meta = nullptr;
    }
    if (Statement) {
        try {
            Statement->free(Status.Get());
        } catch (const FbException&) {
            Statement->release();
        }
        Statement = nullptr;
    }
    if (Db) {
        Db->Statements.erase(this);
        Db = nullptr;
    }
}

void TFBStatement::TImpl::BuildInput(const std::vector<unsigned>& lengths)
{
    ThrowStatusWrapper* st = Status.Get();
    IMetadataBuilder* builder = DeclaredIn->getBuilder(st);
    try {
        for (unsigned i = 0; i < lengths.size(); ++i) {
            const unsigned type = DeclaredIn->getType(st, i) & ~1u;
            if (type == SQL_TEXT || type == SQL_VARYING) {
                builder->setType(st, i, SQL_VARYING);
                builder->setLength(st, i, lengths[i]);
            }
        }
        IMessageMetadata* meta = builder->getMetadata(st);
        builder->release();
        if (In)
            In->release();
        In = meta;
    } catch (...) {
        builder->release();
        throw;
    }
    InLengths = lengths;
    InBuffer.assign(In->getMessageLength(st), 0);
}

void TFBStatement::TImpl::FillInput(ITransaction* tra)
{
    ThrowStatusWrapper* st = Status.Get();
    const unsigned count = static_cast<unsigned>(Params.size());
    if (count == 0)
        return;

    // Character values longer than the declared length get a wider message, so that the server itself judges
    // them (and reports its own truncation error) instead of our cutting them.
    std::vector<unsigned> lengths = InLengths;
    std::vector<QByteArray> texts(count);
    bool wider = false;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned type = In->getType(st, i) & ~1u;
        if (type != SQL_VARYING || Params[i].isNull())
            continue;
        texts[i] = TextBytes(Params[i]);
        const unsigned needed = static_cast<unsigned>(texts[i].size());
        if (needed > kMaxVarcharBytes)
            throw EDatabaseError(
                QStringLiteral("Текстът за параметър %1 е твърде дълъг (%2 байта)").arg(i + 1).arg(needed));
        if (needed > lengths[i]) {
            lengths[i] = needed;
            wider = true;
        }
    }
    if (wider)
        BuildInput(lengths);

    unsigned char* buffer = InBuffer.data();
    for (unsigned i = 0; i < count; ++i) {
        const QVariant& v = Params[i];
        unsigned char* p = buffer + In->getOffset(st, i);
        short* nullFlag = reinterpret_cast<short*>(buffer + In->getNullOffset(st, i));
        if (v.isNull()) {
            *nullFlag = -1;
            continue;
        }
        *nullFlag = 0;
        const unsigned type = In->getType(st, i) & ~1u;
        const int scale = In->getScale(st, i);
        const int index = static_cast<int>(i);
        switch (type) {
        case SQL_VARYING: {
            const QByteArray& bytes = texts[i];
            Store<quint16>(p, static_cast<quint16>(bytes.size()));
            std::memcpy(p + 2, bytes.constData(), static_cast<size_t>(bytes.size()));
            break;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            qint64 n = 0;
            if (!ToScaledInt(v, scale, n))
                RaiseConversion(index, v, "число");
            if (type == SQL_SHORT) {
                if (n < -32768 || n > 32767)
                    RaiseConversion(index, v, "SMALLINT");
                Store<qint16>(p, static_cast<qint16>(n));
            } else if (type == SQL_LONG) {
                if (n < INT32_MIN || n > INT32_MAX)
                    RaiseConversion(index, v, "INTEGER");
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
                RaiseConversion(index, v, "число");
            if (type == SQL_FLOAT)
                Store<float>(p, static_cast<float>(d));
            else
                Store<double>(p, d);
            break;
        }
        case SQL_TYPE_DATE: {
            QDate date;
            if (!ToDate(v, date))
                RaiseConversion(index, v, "дата");
            Store<ISC_DATE>(p, EncodeDate(date));
            break;
        }
        case SQL_TYPE_TIME: {
            QTime time;
            if (!ToTime(v, time))
                RaiseConversion(index, v, "час");
            Store<ISC_TIME>(p, EncodeTime(time));
            break;
        }
        case SQL_TIMESTAMP: {
            QDateTime stamp;
            if (!ToDateTime(v, stamp))
                RaiseConversion(index, v, "дата и час");
            ISC_TIMESTAMP ts{EncodeDate(stamp.date()), EncodeTime(stamp.time())};
            Store<ISC_TIMESTAMP>(p, ts);
            break;
        }
        case SQL_BOOLEAN: {
            bool b = false;
            if (v.typeId() == QMetaType::QString) {
                const QString t = v.toString().trimmed().toLower();
                b = !(t.isEmpty() || t == u"0" || t == u"false" || t == u"f" || t == u"n");
            } else {
                b = v.toBool();
            }
            Store<unsigned char>(p, b ? 1 : 0);
            break;
        }
        case SQL_BLOB: {
            const QByteArray bytes = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : TextBytes(v);
            ISC_QUAD id{};
            IBlob* blob = Db->Att()->createBlob(st, tra, &id, 0, nullptr);
            try {
                for (qsizetype pos = 0; pos < bytes.size(); pos += 32768) {
                    const qsizetype n = std::min<qsizetype>(32768, bytes.size() - pos);
                    blob->putSegment(st, static_cast<unsigned>(n), bytes.constData() + pos);
                }
                blob->close(st);
            } catch (...) {
                blob->release();
                throw;
            }
            Store<ISC_QUAD>(p, id);
            break;
        }
        case SQL_NULL:
            break;
        default:
            throw EDatabaseError(QStringLiteral("Неподдържан тип %1 на параметър %2").arg(type).arg(i + 1));
        }
    }
}

QVariant TFBStatement::TImpl::ReadBlob(const ISC_QUAD& id, bool text) const
{
    ThrowStatusWrapper* st = Status.Get();
    ISC_QUAD blobId = id;
    IBlob* blob = Db->Att()->openBlob(st, Db->EnsureTransaction(), &blobId, 0, nullptr);
    QByteArray bytes;
    try {
        char chunk[32768];
        for (;;) {
            unsigned got = 0;
            const int rc = blob->getSegment(st, sizeof chunk, chunk, &got);
            if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
                bytes.append(chunk, got);
            else
                break;
        }
        blob->close(st);
    } catch (...) {
        blob->release();
        throw;
    }
    if (text)
        return QString::fromUtf8(bytes);
    return bytes;
}

// ---------------------------------------------------------------------------------------------------------------
// TFBStatement

TFBStatement::TFBStatement(std::unique_ptr<TImpl> impl) : d(std::move(impl))
{
}

TFBStatement::~TFBStatement() = default;

void TFBStatement::Detach()
{
    d->FreeHandles();
}

const QString& TFBStatement::Sql() const
{
    return d->SqlText;
}

int TFBStatement::ParamCount() const
{
    return static_cast<int>(d->Params.size());
}

void TFBStatement::SetParam(int index, const QVariant& value)
{
    if (index < 0 || index >= ParamCount())
        throw EDatabaseError(QStringLiteral("Няма параметър с номер %1 в заявката").arg(index + 1));
    d->Params[static_cast<size_t>(index)] = value;
}

void TFBStatement::ClearParams()
{
    for (QVariant& v : d->Params)
        v = QVariant();
}

void TFBStatement::Execute()
{
    d->CheckUsable();
    d->CloseCursor();
    try {
        ThrowStatusWrapper* st = d->Status.Get();
        ITransaction* tra = d->Db->EnsureTransaction();
        d->FillInput(tra);
        IMessageMetadata* in = d->Params.empty() ? nullptr : d->In;
        void* inData = d->Params.empty() ? nullptr : d->InBuffer.data();
        if (d->Flags & IStatement::FLAG_HAS_CURSOR) {
            d->Cursor = d->Statement->openCursor(st, tra, in, inData, d->Out, 0);
            d->HasRow = d->Cursor->fetchNext(st, d->OutBuffer.data()) == IStatus::RESULT_OK;
        } else if (!d->FieldNames.empty()) {
            d->Statement->execute(st, tra, in, inData, d->Out, d->OutBuffer.data());
            d->HasRow = true;
        } else {
            d->Statement->execute(st, tra, in, inData, nullptr, nullptr);
            d->HasRow = false;
        }
    } catch (const FbException& e) {
        d->CloseCursor();
        RaiseFrom(e);
    }
}

bool TFBStatement::Eof() const
{
    return !d->HasRow;
}

bool TFBStatement::Next()
{
    if (!d->HasRow)
        return false;
    if (!d->Cursor) {
        d->HasRow = false;
        return false;
    }
    try {
        d->HasRow = d->Cursor->fetchNext(d->Status.Get(), d->OutBuffer.data()) == IStatus::RESULT_OK;
    } catch (const FbException& e) {
        d->CloseCursor();
        RaiseFrom(e);
    }
    return d->HasRow;
}

void TFBStatement::Close()
{
    d->CloseCursor();
}

bool TFBStatement::IsSelect() const
{
    return (d->Flags & IStatement::FLAG_HAS_CURSOR) != 0;
}

int TFBStatement::FieldsCount() const
{
    return static_cast<int>(d->FieldNames.size());
}

QString TFBStatement::FieldName(int index) const
{
    d->CheckField(index);
    return d->FieldNames[static_cast<size_t>(index)];
}

int TFBStatement::FindField(const QString& name) const
{
    for (size_t i = 0; i < d->FieldNames.size(); ++i)
        if (d->FieldNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

int TFBStatement::FieldIBSqlType(int index) const
{
    d->CheckField(index);
    d->CheckUsable();
    return static_cast<int>(d->Out->getType(d->Status.Get(), static_cast<unsigned>(index)) & ~1u);
}

QVariant TFBStatement::Value(int index) const
{
    d->CheckField(index);
    d->CheckUsable();
    if (!d->HasRow)
        return {};
    try {
        ThrowStatusWrapper* st = d->Status.Get();
        IMessageMetadata* out = d->Out;
        const unsigned i = static_cast<unsigned>(index);
        const unsigned char* buffer = d->OutBuffer.data();
        if (Load<short>(buffer + out->getNullOffset(st, i)) != 0)
            return {};
        const unsigned char* p = buffer + out->getOffset(st, i);
        const unsigned type = out->getType(st, i) & ~1u;
        const int scale = out->getScale(st, i);
        const auto scaled = [scale](qint64 n) -> QVariant { return double(n) / std::pow(10.0, -scale); };
        switch (type) {
        case SQL_VARYING: {
            const quint16 length = Load<quint16>(p);
            const char* text = reinterpret_cast<const char*>(p + 2);
            if ((out->getCharSet(st, i) & 0xFF) == kCharsetOctets)
                return QByteArray(text, length);
            return QString::fromUtf8(text, length);
        }
        case SQL_TEXT: {
            const unsigned length = out->getLength(st, i);
            const char* text = reinterpret_cast<const char*>(p);
            if ((out->getCharSet(st, i) & 0xFF) == kCharsetOctets)
                return QByteArray(text, length);
            QByteArray bytes(text, length);
            while (!bytes.isEmpty() && bytes.back() == ' ')
                bytes.chop(1);
            return QString::fromUtf8(bytes);
        }
        case SQL_SHORT:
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
            return DecodeDate(Load<ISC_DATE>(p));
        case SQL_TYPE_TIME:
            return DecodeTime(Load<ISC_TIME>(p));
        case SQL_TIMESTAMP: {
            const ISC_TIMESTAMP ts = Load<ISC_TIMESTAMP>(p);
            return QDateTime(DecodeDate(ts.timestamp_date), DecodeTime(ts.timestamp_time));
        }
        case SQL_BOOLEAN:
            return Load<unsigned char>(p) != 0;
        case SQL_BLOB:
            return d->ReadBlob(Load<ISC_QUAD>(p), out->getSubType(st, i) == kBlobSubTypeText);
        default:
            return {};
        }
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// TFBDatabase

TFBDatabase::TFBDatabase(std::unique_ptr<TImpl> impl) : d(std::move(impl))
{
}

TFBDatabase::~TFBDatabase()
{
    try {
        Detach();
    } catch (const EError&) {
        // Detach already released every handle; nothing more can be done in a destructor.
    }
}

std::unique_ptr<TFBDatabase> TFBDatabase::Attach(const TFBConnectParams& params)
{
    // Owned from the start, so that a failure half-way releases whatever was acquired.
    std::unique_ptr<TFBDatabase> db(new TFBDatabase(std::make_unique<TImpl>()));
    TImpl& impl = *db->d;
    try {
        const QByteArray dpb = ConnectDpb(params, false, 0, kDialect);
        impl.Provider = Master()->getDispatcher();
        impl.Attachment = impl.Provider->attachDatabase(
            impl.Status.Get(), DatabaseNameBytes(params.Database).constData(), static_cast<unsigned>(dpb.size()),
            reinterpret_cast<const unsigned char*>(dpb.constData()));
        impl.EnsureTransaction();
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
    return db;
}

void TFBDatabase::Create(const TFBConnectParams& params, int pageSize, int dialect)
{
    TStatus st;
    IProvider* provider = Master()->getDispatcher();
    try {
        const QByteArray dpb = ConnectDpb(params, true, pageSize, dialect);
        IAttachment* att = provider->createDatabase(st.Get(), DatabaseNameBytes(params.Database).constData(),
                                                    static_cast<unsigned>(dpb.size()),
                                                    reinterpret_cast<const unsigned char*>(dpb.constData()));
        try {
            att->detach(st.Get());
        } catch (const FbException&) {
            att->release();
            throw;
        }
    } catch (const FbException& e) {
        provider->release();
        RaiseFrom(e);
    }
    provider->release();
}

void TFBDatabase::Detach()
{
    // Statements go first: their handles belong to the attachment.
    while (!d->Statements.empty())
        (*d->Statements.begin())->FreeHandles();
    QString error;
    if (d->Transaction) {
        try {
            d->Transaction->commit(d->Status.Get());
        } catch (const FbException& e) {
            error = StatusText(e.getStatus());
            try {
                d->Transaction->rollback(d->Status.Get());
            } catch (const FbException&) {
                d->Transaction->release();
            }
        }
        d->Transaction = nullptr;
    }
    if (d->Attachment) {
        try {
            d->Attachment->detach(d->Status.Get());
        } catch (const FbException& e) {
            if (error.isEmpty())
                error = StatusText(e.getStatus());
            d->Attachment->release();
        }
        d->Attachment = nullptr;
    }
    if (d->Provider) {
        d->Provider->release();
        d->Provider = nullptr;
    }
    if (!error.isEmpty())
        throw EDatabaseError(error);
}

bool TFBDatabase::Connected() const
{
    return d->Attachment != nullptr;
}

void TFBDatabase::ExecuteImmediate(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    try {
        d->Att()->execute(d->Status.Get(), d->EnsureTransaction(), static_cast<unsigned>(text.size()), text.constData(),
                          kDialect, nullptr, nullptr, nullptr, nullptr);
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
}

std::unique_ptr<TFBStatement> TFBDatabase::Prepare(const QString& sql)
{
    auto impl = std::make_unique<TFBStatement::TImpl>();
    impl->SqlText = sql;
    const QByteArray text = sql.toUtf8();
    ThrowStatusWrapper* st = impl->Status.Get();
    try {
        impl->Statement = d->Att()->prepare(st, d->EnsureTransaction(), static_cast<unsigned>(text.size()),
                                            text.constData(), kDialect, IStatement::PREPARE_PREFETCH_METADATA);
        impl->Db = d.get();
        d->Statements.insert(impl.get());
        impl->Flags = impl->Statement->getFlags(st);
        impl->Type = impl->Statement->getType(st);
        impl->DeclaredIn = impl->Statement->getInputMetadata(st);
        const unsigned inCount = impl->DeclaredIn->getCount(st);
        impl->Params.assign(inCount, QVariant());
        if (inCount > 0) {
            std::vector<unsigned> lengths(inCount, 0);
            for (unsigned i = 0; i < inCount; ++i) {
                const unsigned type = impl->DeclaredIn->getType(st, i) & ~1u;
                if (type == SQL_TEXT || type == SQL_VARYING)
                    lengths[i] = std::max(1u, impl->DeclaredIn->getLength(st, i));
            }
            impl->BuildInput(lengths);
        }
        impl->Out = impl->Statement->getOutputMetadata(st);
        impl->OutBuffer.assign(impl->Out->getMessageLength(st), 0);
        const unsigned outCount = impl->Out->getCount(st);
        for (unsigned i = 0; i < outCount; ++i) {
            const char* alias = impl->Out->getAlias(st, i);
            const char* field = impl->Out->getField(st, i);
            impl->FieldNames.push_back(QString::fromUtf8(alias && *alias ? alias : field));
        }
    } catch (const FbException& e) {
        RaiseFrom(e); // impl's destructor frees whatever was acquired
    }
    return std::unique_ptr<TFBStatement>(new TFBStatement(std::move(impl)));
}

void TFBDatabase::StartTransaction()
{
    try {
        d->EnsureTransaction();
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
}

void TFBDatabase::CommitRetaining()
{
    if (!d->Transaction)
        return;
    try {
        d->Transaction->commitRetaining(d->Status.Get());
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
}

void TFBDatabase::RollbackRetaining()
{
    if (!d->Transaction)
        return;
    try {
        d->Transaction->rollbackRetaining(d->Status.Get());
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
}

void TFBDatabase::Commit()
{
    if (!d->Transaction)
        return;
    d->CloseCursors();
    try {
        d->Transaction->commit(d->Status.Get());
        d->Transaction = nullptr;
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
}

void TFBDatabase::Rollback()
{
    if (!d->Transaction)
        return;
    d->CloseCursors();
    try {
        d->Transaction->rollback(d->Status.Get());
        d->Transaction = nullptr;
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
}

bool TFBDatabase::InTransaction() const
{
    return d->Transaction != nullptr;
}

QString TFBDatabase::ServerVersion()
{
    const unsigned char items[] = {isc_info_firebird_version, isc_info_end};
    unsigned char buffer[512] = {};
    try {
        d->Att()->getInfo(d->Status.Get(), sizeof items, items, sizeof buffer, buffer);
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
    // item, 2-byte length, then a count byte and (length byte + text) per version line; the first is the server's.
    if (buffer[0] != isc_info_firebird_version)
        return {};
    const int total = static_cast<int>(ReadLittleEndian(buffer + 1, 2));
    if (total < 2 || buffer[3] == 0)
        return {};
    const int length = std::min<int>(buffer[4], total - 2);
    return QString::fromUtf8(reinterpret_cast<const char*>(buffer + 5), length);
}

std::pair<int, int> TFBDatabase::OdsVersion()
{
    const unsigned char items[] = {isc_info_ods_version, isc_info_ods_minor_version, isc_info_end};
    unsigned char buffer[64] = {};
    try {
        d->Att()->getInfo(d->Status.Get(), sizeof items, items, sizeof buffer, buffer);
    } catch (const FbException& e) {
        RaiseFrom(e);
    }
    std::pair<int, int> ods{0, 0};
    const unsigned char* p = buffer;
    while (p < buffer + sizeof buffer - 3 && *p != isc_info_end) {
        const unsigned char item = *p++;
        const int length = static_cast<int>(ReadLittleEndian(p, 2));
        p += 2;
        if (p + length > buffer + sizeof buffer)
            break;
        const int value = static_cast<int>(ReadLittleEndian(p, length));
        if (item == isc_info_ods_version)
            ods.first = value;
        else if (item == isc_info_ods_minor_version)
            ods.second = value;
        p += length;
    }
    return ods;
}

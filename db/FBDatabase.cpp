/*
 * Wraps the Firebird client's object interface in three classes: TFBDatabase owns an attachment
 * and, started on demand, one transaction of its own; TFBTransaction is an independent transaction
 * begun on that attachment; TFBStatement is a prepared statement with its parameters and its
 * current result. Each statement and transaction TImpl registers itself in its database TImpl's
 * sets, so Detach can free statements and abandon transactions before the attachment goes, and
 * ending a transaction closes the cursors that run in it. Every client call goes through FbCall,
 * which turns an FbException into EDatabaseError or ELockConflict after releasing what the failed
 * call left half-open. The free functions above the classes read the settings for the location and
 * credentials, and set up the FIREBIRD_LOCK folder before the master interface is first fetched.
 */
#include "db/FBDatabase.h"

#include "common/AppPath.h"
#include "common/InstallPaths.h"
#include "common/Settings.h"
#include "db/FBValues.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <firebird/Interface.h>
#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

using namespace Firebird;

namespace {

constexpr unsigned kDialect = 3;
// kDialect is passed to every attach, prepare and immediate execute; kMaxVarcharBytes is the
// largest text parameter FillInput will send, checked before any message is widened.
constexpr unsigned kMaxVarcharBytes = 32765;

IMaster* Master()
{
    // Built once, on first use. PrepareFirebirdEnvironment runs first so that FIREBIRD_LOCK is
    // already in the environment when the client library is first entered.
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
    // formatStatus writes into this fixed buffer; the result is trimmed to drop the line breaks
    // and spaces at its ends.
    char buffer[4096];
    Util()->formatStatus(buffer, sizeof buffer, status);
    return QString::fromUtf8(buffer).trimmed();
}

// One reusable status per owner: every API call clears it first, so it can serve call after call.
class TStatus
{
public:
    // The raw status comes from the master and is disposed with this object, so copying is
    // deleted: two owners would dispose it twice. The ThrowStatusWrapper makes a failing call
    // throw FbException instead of returning an error code.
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

// Whether the status vector names a conflict with another transaction's record lock.
bool IsLockConflict(IStatus* status)
{
    // Each entry is a kind followed by one value, except isc_arg_cstring, which takes two slots;
    // skipping those keeps the walk aligned on kinds. Any of the three codes anywhere in the
    // vector counts; a null vector counts as no conflict.
    const intptr_t* p = status->getErrors();
    while (p && *p != isc_arg_end) {
        const intptr_t kind = *p++;
        if (kind == isc_arg_cstring) {
            p += 2; // length, then the text
            continue;
        }
        const intptr_t value = *p++;
        if (kind == isc_arg_gds &&
            (value == isc_lock_conflict || value == isc_deadlock || value == isc_update_conflict))
            return true;
    }
    return false;
}

[[noreturn]] void RaiseStatus(IStatus* status)
{
    // The text is formatted before the type is chosen, so both exception types carry the same
    // server message.
    const QString text = StatusText(status);
    if (IsLockConflict(status))
        throw ELockConflict(text);
    throw EDatabaseError(text);
}

// The one place where an error of the client library becomes ours. body runs; when a Firebird call in it fails,
// cleanup releases what the failed call left half-open, and EDatabaseError (ELockConflict for a conflict with
// another transaction) carries the server's status text. Our own errors (EDatabaseError from a value that does
// not convert, a missing attachment) pass through as they are, without cleanup.
template <typename Body, typename Cleanup> decltype(auto) FbCall(Body&& body, Cleanup&& cleanup)
{
    try {
        return std::forward<Body>(body)();
    } catch (const FbException& e) {
        // Cleanup runs before RaiseStatus, so the handles are released even though the function
        // then leaves by an exception; RaiseStatus never returns, so no value is needed after the
        // catch.
        cleanup();
        RaiseStatus(e.getStatus());
    }
}

template <typename Body> decltype(auto) FbCall(Body&& body)
{
    // For calls that leave nothing half-open when they fail.
    return FbCall(std::forward<Body>(body), [] {});
}

QByteArray DatabaseNameBytes(const QString& name)
{
    // Paired with isc_dpb_utf8_filename in ConnectDpb, which tells the server the name arrives as
    // UTF-8.
    return name.toUtf8();
}

// Builds a parameter block; the builder is released before returning.
template <typename Fill> QByteArray BuildXpb(unsigned kind, Fill fill)
{
    TStatus st;
    // The builder gets its own status; a failing insert throws through that wrapper, and the catch
    // disposes the builder before rethrowing.
    IXpbBuilder* xpb = Util()->getXpbBuilder(st.Get(), kind, nullptr, 0);
    try {
        fill(xpb, st.Get());
        // The bytes are copied out while the builder is still alive, before dispose.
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
    // Page size and database character set are written only when creating; Attach passes
    // create=false with page size 0. User and password tags are left out when empty. The
    // connection character set is always UTF8, which is why text is decoded with fromUtf8
    // throughout.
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

QByteArray BuildTpb(TFBAccess access)
{
    // Every transaction is read committed with record versions and nowait: a conflicting write
    // fails at once with one of the codes IsLockConflict recognises, instead of waiting for the
    // other transaction.
    return BuildXpb(IXpbBuilder::TPB, [access](IXpbBuilder* b, ThrowStatusWrapper* st) {
        b->insertTag(st, access == TFBAccess::ReadOnly ? isc_tpb_read : isc_tpb_write);
        b->insertTag(st, isc_tpb_read_committed);
        b->insertTag(st, isc_tpb_rec_version);
        b->insertTag(st, isc_tpb_nowait);
    });
}

const QByteArray& TransactionTpb(TFBAccess access = TFBAccess::ReadWrite)
{
    // Each block is built once, on first call. The default, read-write, is what the attachment's
    // own transaction uses.
    static const QByteArray readWrite = BuildTpb(TFBAccess::ReadWrite);
    static const QByteArray readOnly = BuildTpb(TFBAccess::ReadOnly);
    return access == TFBAccess::ReadOnly ? readOnly : readWrite;
}

const QString& NotConnectedText()
{
    static const QString text = QStringLiteral("Не сте съврзани с базата данни!");
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Environment and settings

void PrepareFirebirdEnvironment()
{
    static std::once_flag once;
    // Only the first call acts. A non-empty FIREBIRD_LOCK is kept as it is; otherwise the folder
    // is XDG_RUNTIME_DIR/firebird when that runtime folder exists, else /tmp/firebird-<uid> (uid
    // 1000 gives /tmp/firebird-1000), and it is restricted to its owner.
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
    // A host of letters, digits, dots, underscores or hyphens, an optional "/<alphanumerics>", a
    // colon, then the remote path: "localhost/3050:emp" and "db.local:/srv/a.fdb" match. Absolute
    // paths are excluded first, and a relative path like "data/x.fdb" has no colon, so neither
    // counts as a server.
    static const QRegularExpression server(QStringLiteral("^[A-Za-z0-9._\\-]+(/[A-Za-z0-9]+)?:.+$"));
    return !QDir::isAbsolutePath(location) && server.match(location).hasMatch();
}

namespace {
QString ConfiguredLocation()
{
    // An empty or blank setting falls back to the default relative file.
    QString location = ReadKeyString(QStringLiteral("database"), QStringLiteral("location")).trimmed();
    if (location.isEmpty())
        location = QStringLiteral("data/ZORVIK_P.FDB");
    return location;
}
} // namespace

QString LocalDatabaseFile()
{
    // Empty for a server location, which is how callers such as CreateNewDataBase know there is no
    // local folder to prepare. Absolute paths are only cleaned; relative ones are passed through
    // DataFile and cleaned, so "data//a/../x.fdb" becomes a path ending in "data/x.fdb".
    const QString location = ConfiguredLocation();
    if (IsServerLocation(location))
        return {};
    if (QDir::isAbsolutePath(location))
        return QDir::cleanPath(location);
    return QDir::cleanPath(DataFile(location));
}

TFBConnectParams DefaultConnectParams()
{
    TFBConnectParams params;
    const QString location = ConfiguredLocation();
    // A server location is passed exactly as written; a local one as the resolved, cleaned file.
    params.Database = IsServerLocation(location) ? location : LocalDatabaseFile();
    params.UserName = ReadKeyString(QStringLiteral("database"), QStringLiteral("user")).trimmed();
    if (params.UserName.isEmpty())
        params.UserName = QStringLiteral("sysdba");
    // The user name is trimmed and falls back to sysdba when empty; the password is taken as read,
    // spaces included, with a default when the key is missing.
    params.Password =
        ReadKeyString(QStringLiteral("database"), QStringLiteral("password"), QStringLiteral("qlotvynex"));
    return params;
}

// ---------------------------------------------------------------------------------------------------------------
// Implementation records

struct TFBDatabase::TImpl
{
    // Status serves the attachment's own calls; Transaction is the attachment's own transaction,
    // null until EnsureTransaction starts one and again after Commit, Rollback or Detach.
    TStatus Status;
    IProvider* Provider = nullptr;
    IAttachment* Attachment = nullptr;
    ITransaction* Transaction = nullptr;
    // Every live statement and independent transaction of this attachment, so Detach can reach
    // them; each removes itself when it frees its handles or ends.
    std::set<TFBStatement::TImpl*> Statements;
    std::set<TFBTransaction::TImpl*> Transactions;

    ITransaction* EnsureTransaction();
    IAttachment* Att();
    void CloseCursors();
    std::unique_ptr<TFBStatement> Prepare(ITransaction* tra, const QString& sql);
    // The handle of an active transaction of this attachment.
    ITransaction* Own(TFBTransaction& transaction);
};

struct TFBTransaction::TImpl
{
    // Db is the owning attachment while the transaction is registered there; Handle is null once
    // it has been committed or rolled back. End clears both.
    TFBDatabase::TImpl* Db = nullptr;
    ITransaction* Handle = nullptr;
    TStatus Status;
    // Statements whose current result belongs to this transaction.
    std::set<TFBStatement::TImpl*> Running;

    // Abandon in TFBTransaction's destructor and every End leave Handle and Db null, after which
    // this does nothing.
    ~TImpl() { End(false); }

    ITransaction* Tra()
    {
        // Commit, Rollback and each use of the transaction by a statement or an immediate execute
        // pass this check first.
        if (!Db)
            throw EDatabaseError(NotConnectedText());
        if (!Handle)
            throw EDatabaseError(QStringLiteral("Транзакцията вече е приключила"));
        return Handle;
    }
    void CloseCursors();
    // Commits or rolls back; a failed commit is rolled back. Either way the transaction is over afterwards.
    void End(bool commit);
    // Rolls back without raising (the database detaches, the owner is gone).
    void Abandon();
};

struct TFBStatement::TImpl
{
    // Params holds one value per declared input, set by SetParam and kept from one Execute to the
    // next; InLengths are the VARCHAR lengths In was last built with.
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

    // One buffer holds the current row and is overwritten by each fetch, so Value reads the row
    // the last fetch left. FieldNames are the aliases, or the field names where no alias is given.
    IMessageMetadata* Out = nullptr;
    std::vector<unsigned char> OutBuffer;
    std::vector<QString> FieldNames;

    IResultSet* Cursor = nullptr;
    bool HasRow = false;
    // The independent transaction of the current result; none while it runs in the database's own one.
    TFBTransaction::TImpl* RunTra = nullptr;

    ~TImpl() { FreeHandles(); }

    void CheckUsable() const
    {
        // FreeHandles clears Db and Statement, whether called by TFBStatement::Detach or by the
        // database's Detach; afterwards the statement reports not being connected.
        if (!Db || !Statement)
            throw EDatabaseError(NotConnectedText());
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
    void Run(ITransaction* tra);
    ISC_QUAD WriteBlob(ITransaction* tra, const QByteArray& bytes);
    QVariant ReadBlob(const ISC_QUAD& id, bool text) const;
};

ITransaction* TFBDatabase::TImpl::EnsureTransaction()
{
    // Started on first need and kept until Commit, Rollback or Detach; every statement and
    // immediate execute run without a TFBTransaction shares it.
    if (!Transaction) {
        const QByteArray& tpb = TransactionTpb();
        Transaction = Att()->startTransaction(Status.Get(), static_cast<unsigned>(tpb.size()),
                                              reinterpret_cast<const unsigned char*>(tpb.constData()));
    }
    return Transaction;
}

IAttachment* TFBDatabase::TImpl::Att()
{
    // Null before Attach succeeds and after Detach.
    if (!Attachment)
        throw EDatabaseError(NotConnectedText());
    return Attachment;
}

ITransaction* TFBDatabase::TImpl::Own(TFBTransaction& transaction)
{
    // Tra is checked first, so an ended transaction is refused before ownership is looked at; one
    // from another TFBDatabase is refused because its handle belongs to another attachment.
    ITransaction* tra = transaction.d->Tra();
    if (transaction.d->Db != this)
        throw EDatabaseError(QStringLiteral("Транзакцията е на друга връзка с базата данни"));
    return tra;
}

void TFBDatabase::TImpl::CloseCursors()
{
    // Closes the cursor of every registered statement, whichever transaction its result runs in.
    for (TFBStatement::TImpl* s : Statements)
        s->CloseCursor();
}

void TFBStatement::TImpl::CloseCursor()
{
    // HasRow goes false first, so Eof is true even when no cursor is open, and the statement
    // leaves its transaction's Running set so that set never lists a statement without a result.
    HasRow = false;
    if (RunTra) {
        RunTra->Running.erase(this);
        RunTra = nullptr;
    }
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

void TFBTransaction::TImpl::CloseCursors()
{
    // Always takes the first element, because CloseCursor erases the statement from Running and
    // would invalidate an iterator.
    while (!Running.empty())
        (*Running.begin())->CloseCursor();
}

void TFBTransaction::TImpl::End(bool commit)
{
    // Without a handle there is nothing to send; the transaction is only unregistered.
    if (!Handle) {
        if (Db) {
            Db->Transactions.erase(this);
            Db = nullptr;
        }
        return;
    }
    // Cursors are closed first, since their results belong to this transaction. The handle is
    // taken out before the server call, so whatever happens the transaction counts as ended.
    CloseCursors();
    ITransaction* handle = std::exchange(Handle, nullptr);
    const auto forget = [this] {
        Db->Transactions.erase(this);
        Db = nullptr;
    };
    const auto rollbackQuietly = [this, handle] {
        try {
            handle->rollback(Status.Get());
        } catch (const FbException&) {
            handle->release();
        }
    };
    // A failed commit is rolled back quietly (or its handle released if that fails too), a failed
    // rollback just releases the handle; either way the transaction is unregistered before the
    // error is raised.
    FbCall(
        [&] {
            if (commit)
                handle->commit(Status.Get());
            else
                handle->rollback(Status.Get());
            forget();
        },
        [&] {
            if (commit)
                rollbackQuietly();
            else
                handle->release();
            forget();
        });
}

void TFBTransaction::TImpl::Abandon()
{
    try {
        // Used by TFBTransaction's destructor and by TFBDatabase::Detach, neither of which may
        // raise.
        End(false);
    } catch (const EError&) {
        // End has released the handle; the rollback's failure has no one to go to.
    }
}

void TFBStatement::TImpl::FreeHandles()
{
    // Order: cursor, then the three metadata objects, then the statement handle, then
    // unregistering. Each pointer is nulled, so a second call does nothing.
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
    // In is built from DeclaredIn: each CHAR or VARCHAR parameter becomes a VARCHAR of lengths[i],
    // the rest keep their declared types. "& ~1u" drops the nullable bit of the type code.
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
    // The buffer is replaced and zeroed at the new message length, so every value has to be stored
    // again afterwards; FillInput stores all of them after any rebuild.
    InBuffer.assign(In->getMessageLength(st), 0);
}

void TFBStatement::TImpl::FillInput(ITransaction* tra)
{
    ThrowStatusWrapper* st = Status.Get();
    const unsigned count = static_cast<unsigned>(Params.size());
    // No parameters: nothing to fill, and Run then sends no input message.
    if (count == 0)
        return;

    // Character values longer than the declared length get a wider message, so that the server itself judges
    // them (and reports its own truncation error) instead of our cutting them.
    std::vector<unsigned> lengths = InLengths;
    // The converted bytes are kept in texts and handed to StoreParam, so each value is converted
    // once. Null and non-text parameters are not measured.
    std::vector<QByteArray> texts(count);
    bool wider = false;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned type = In->getType(st, i) & ~1u;
        if (type != SQL_VARYING || Params[i].isNull())
            continue;
        texts[i] = fbvalues::TextBytes(Params[i]);
        const unsigned needed = static_cast<unsigned>(texts[i].size());
        if (needed > kMaxVarcharBytes)
            throw EDatabaseError(
                QStringLiteral("Текстът за параметър %1 е твърде дълъг (%2 байта)").arg(i + 1).arg(needed));
        // Lengths only grow, because they start from InLengths, which BuildInput keeps. A
        // parameter declared at 20 bytes given 25 bytes widens to 25; a later 10-byte value stays
        // within 25 and nothing is rebuilt.
        if (needed > lengths[i]) {
            lengths[i] = needed;
            wider = true;
        }
    }
    if (wider)
        BuildInput(lengths);

    // Blob parameters are written in the transaction the statement runs in, so their ids are valid
    // for that execute.
    const auto writeBlob = [this, tra](const QByteArray& bytes) { return WriteBlob(tra, bytes); };
    for (unsigned i = 0; i < count; ++i)
        fbvalues::StoreParam(Util(), In, st, i, Params[i], texts[i], InBuffer.data(), writeBlob);
}

void TFBStatement::TImpl::Run(ITransaction* tra)
{
    ThrowStatusWrapper* st = Status.Get();
    FillInput(tra);
    // Without parameters no message or buffer is sent.
    IMessageMetadata* in = Params.empty() ? nullptr : In;
    void* inData = Params.empty() ? nullptr : InBuffer.data();
    // A statement with a cursor opens it and fetches the first row at once, so Eof is known right
    // after Execute; one with output fields but no cursor gets its single row into OutBuffer; any
    // other has no row.
    if (Flags & IStatement::FLAG_HAS_CURSOR) {
        Cursor = Statement->openCursor(st, tra, in, inData, Out, 0);
        HasRow = Cursor->fetchNext(st, OutBuffer.data()) == IStatus::RESULT_OK;
    } else if (!FieldNames.empty()) {
        Statement->execute(st, tra, in, inData, Out, OutBuffer.data());
        HasRow = true;
    } else {
        Statement->execute(st, tra, in, inData, nullptr, nullptr);
        HasRow = false;
    }
}

ISC_QUAD TFBStatement::TImpl::WriteBlob(ITransaction* tra, const QByteArray& bytes)
{
    ThrowStatusWrapper* st = Status.Get();
    ISC_QUAD id{};
    IBlob* blob = Db->Att()->createBlob(st, tra, &id, 0, nullptr);
    try {
        // Written in 32768-byte segments: 70000 bytes go as 32768, 32768 and 4464. An empty array
        // writes no segment and still yields a closed, empty blob.
        for (qsizetype pos = 0; pos < bytes.size(); pos += 32768) {
            const qsizetype n = std::min<qsizetype>(32768, bytes.size() - pos);
            blob->putSegment(st, static_cast<unsigned>(n), bytes.constData() + pos);
        }
        blob->close(st);
    } catch (...) {
        blob->release();
        throw;
    }
    return id;
}

QVariant TFBStatement::TImpl::ReadBlob(const ISC_QUAD& id, bool text) const
{
    ThrowStatusWrapper* st = Status.Get();
    ISC_QUAD blobId = id;
    // The blob is read in the transaction of the current result: the independent one when RunTra
    // is set, otherwise the attachment's own, which is started if none is active.
    ITransaction* tra = RunTra ? RunTra->Tra() : Db->EnsureTransaction();
    IBlob* blob = Db->Att()->openBlob(st, tra, &blobId, 0, nullptr);
    QByteArray bytes;
    try {
        char chunk[32768];
        for (;;) {
            unsigned got = 0;
            const int rc = blob->getSegment(st, sizeof chunk, chunk, &got);
            // A partial segment still carries data; any other result ends the read.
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
    // The object stays; from now on Execute and the field readers raise not being connected.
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
    // Zero-based index; the error names it one-based, as the user counts parameters.
    if (index < 0 || index >= ParamCount())
        throw EDatabaseError(QStringLiteral("Няма параметър с номер %1 в заявката").arg(index + 1));
    d->Params[static_cast<size_t>(index)] = value;
}

void TFBStatement::Execute()
{
    d->CheckUsable();
    // A result still open is closed before running again. The run uses the attachment's own
    // transaction, and a failure closes any cursor it half opened.
    d->CloseCursor();
    FbCall([this] { d->Run(d->Db->EnsureTransaction()); }, [this] { d->CloseCursor(); });
}

void TFBStatement::Execute(TFBTransaction& transaction)
{
    d->CheckUsable();
    d->CloseCursor();
    ITransaction* tra = d->Db->Own(transaction);
    // RunTra is set and registered before the run, so ending the transaction closes this cursor
    // and blob reads go to it; on failure CloseCursor unregisters it again.
    d->RunTra = transaction.d.get();
    d->RunTra->Running.insert(d.get());
    FbCall([this, tra] { d->Run(tra); }, [this] { d->CloseCursor(); });
}

bool TFBStatement::Eof() const
{
    return !d->HasRow;
}

bool TFBStatement::Next()
{
    // No current row: answered without a server call.
    if (!d->HasRow)
        return false;
    // No cursor means a single-row result, so moving past that row ends it.
    if (!d->Cursor) {
        d->HasRow = false;
        return false;
    }
    // A failed fetch closes the cursor, so Eof is true when the error arrives.
    FbCall([this] { d->HasRow = d->Cursor->fetchNext(d->Status.Get(), d->OutBuffer.data()) == IStatus::RESULT_OK; },
           [this] { d->CloseCursor(); });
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
    // The nullable bit is cleared, so a nullable VARCHAR reports SQL_VARYING.
    return FbCall([this, index] {
        return static_cast<int>(d->Out->getType(d->Status.Get(), static_cast<unsigned>(index)) & ~1u);
    });
}

QVariant TFBStatement::Value(int index) const
{
    d->CheckField(index);
    d->CheckUsable();
    // Without a current row every field reads as a null QVariant; otherwise fbvalues::LoadField
    // converts the field from OutBuffer and reads blobs through ReadBlob.
    if (!d->HasRow)
        return {};
    return FbCall([this, index] {
        return fbvalues::LoadField(Util(), d->Out, d->Status.Get(), static_cast<unsigned>(index), d->OutBuffer.data(),
                                   [this](const ISC_QUAD& id, bool text) { return d->ReadBlob(id, text); });
    });
}

// ---------------------------------------------------------------------------------------------------------------
// TFBTransaction

TFBTransaction::TFBTransaction(std::unique_ptr<TImpl> impl) : d(std::move(impl))
{
}

TFBTransaction::~TFBTransaction()
{
    // A transaction never committed is rolled back here, and its errors are swallowed.
    d->Abandon();
}

void TFBTransaction::Commit()
{
    // Tra raises for an ended transaction, so a second Commit or Rollback is refused; End alone
    // would only unregister silently.
    d->Tra();
    d->End(true);
}

void TFBTransaction::Rollback()
{
    d->Tra();
    d->End(false);
}

bool TFBTransaction::Active() const
{
    // False after every Commit or Rollback, including failed ones, because End clears Handle in
    // both cases.
    return d->Handle != nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// TFBDatabase

TFBDatabase::TFBDatabase(std::unique_ptr<TImpl> impl) : d(std::move(impl))
{
}

TFBDatabase::~TFBDatabase()
{
    // Detach releases all handles before raising, so swallowing its error leaves nothing open.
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
    // When attaching fails, Attachment stays null and the unique_ptr's destructor runs Detach,
    // which then only releases the provider.
    FbCall([&] {
        const QByteArray dpb = ConnectDpb(params, false, 0, kDialect);
        impl.Provider = Master()->getDispatcher();
        impl.Attachment = impl.Provider->attachDatabase(
            impl.Status.Get(), DatabaseNameBytes(params.Database).constData(), static_cast<unsigned>(dpb.size()),
            reinterpret_cast<const unsigned char*>(dpb.constData()));
    });
    return db;
}

void TFBDatabase::Create(const TFBConnectParams& params, int pageSize, int dialect)
{
    // Uses a status and provider of its own, so the caller's attachment, if any, is not touched;
    // the scope guard releases the provider on every path.
    TStatus st;
    IProvider* provider = Master()->getDispatcher();
    const auto releaseProvider = qScopeGuard([provider] { provider->release(); });
    FbCall([&] {
        const QByteArray dpb = ConnectDpb(params, true, pageSize, dialect);
        IAttachment* att = provider->createDatabase(st.Get(), DatabaseNameBytes(params.Database).constData(),
                                                    static_cast<unsigned>(dpb.size()),
                                                    reinterpret_cast<const unsigned char*>(dpb.constData()));
        // The new database is detached at once; if that fails the handle is released and the
        // failure is raised as EDatabaseError.
        try {
            att->detach(st.Get());
        } catch (const FbException&) {
            att->release();
            throw;
        }
    });
}

void TFBDatabase::Detach()
{
    // Statements go first: their handles belong to the attachment.
    while (!d->Statements.empty())
        (*d->Statements.begin())->FreeHandles();
    // Independent transactions were never told to commit.
    while (!d->Transactions.empty())
        (*d->Transactions.begin())->Abandon();
    // The own transaction is committed here, not rolled back. A refused commit is rolled back and
    // its text kept; a later detach error is kept only when there is none yet. Every handle is
    // nulled either way, so the error is raised only after everything has been released and a
    // second Detach does nothing.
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
    // Runs in the attachment's own transaction, started if needed, with no parameters and no
    // result; the work stays uncommitted until Commit, CommitRetaining or Detach.
    const QByteArray text = sql.toUtf8();
    FbCall([&] {
        d->Att()->execute(d->Status.Get(), d->EnsureTransaction(), static_cast<unsigned>(text.size()), text.constData(),
                          kDialect, nullptr, nullptr, nullptr, nullptr);
    });
}

void TFBDatabase::ExecuteImmediate(TFBTransaction& transaction, const QString& sql)
{
    // Runs in the caller's transaction, after checking it is active and belongs to this
    // attachment.
    ITransaction* tra = d->Own(transaction);
    const QByteArray text = sql.toUtf8();
    FbCall([&] {
        d->Att()->execute(d->Status.Get(), tra, static_cast<unsigned>(text.size()), text.constData(), kDialect, nullptr,
                          nullptr, nullptr, nullptr);
    });
}

std::unique_ptr<TFBStatement> TFBDatabase::Prepare(const QString& sql)
{
    // Starting the own transaction goes through FbCall, so a failed start raises our error before
    // anything is prepared.
    ITransaction* tra = FbCall([this] { return d->EnsureTransaction(); });
    return d->Prepare(tra, sql);
}

std::unique_ptr<TFBStatement> TFBDatabase::Prepare(TFBTransaction& transaction, const QString& sql)
{
    ITransaction* tra = d->Own(transaction);
    return d->Prepare(tra, sql);
}

std::unique_ptr<TFBStatement> TFBDatabase::TImpl::Prepare(ITransaction* tra, const QString& sql)
{
    auto impl = std::make_unique<TFBStatement::TImpl>();
    impl->SqlText = sql;
    const QByteArray text = sql.toUtf8();
    ThrowStatusWrapper* st = impl->Status.Get();
    // On failure impl's destructor frees whatever was acquired.
    FbCall([&] {
        impl->Statement = Att()->prepare(st, tra, static_cast<unsigned>(text.size()), text.constData(), kDialect,
                                         IStatement::PREPARE_PREFETCH_METADATA);
        // Registered as soon as the handle exists: if a later metadata call fails, impl's
        // destructor frees the handle and unregisters it.
        impl->Db = this;
        Statements.insert(impl.get());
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
            // An alias wins over the field name: "SELECT NAME AS TITLE" names the field TITLE, and
            // FindField then matches "title" as well.
            impl->FieldNames.push_back(QString::fromUtf8(alias && *alias ? alias : field));
        }
    });
    return std::unique_ptr<TFBStatement>(new TFBStatement(std::move(impl)));
}

std::unique_ptr<TFBTransaction> TFBDatabase::BeginTransaction(TFBAccess access)
{
    auto impl = std::make_unique<TFBTransaction::TImpl>();
    const QByteArray& tpb = TransactionTpb(access);
    FbCall([&] {
        // Registered only after the server has started the transaction, so a failed start leaves
        // nothing in the set.
        impl->Handle = d->Att()->startTransaction(impl->Status.Get(), static_cast<unsigned>(tpb.size()),
                                                  reinterpret_cast<const unsigned char*>(tpb.constData()));
    });
    impl->Db = d.get();
    d->Transactions.insert(impl.get());
    return std::unique_ptr<TFBTransaction>(new TFBTransaction(std::move(impl)));
}

void TFBDatabase::CommitRetaining()
{
    // Without an own transaction there is nothing to commit. The retaining commit stores the work
    // and keeps the transaction, and the cursors open in it, alive.
    if (!d->Transaction)
        return;
    FbCall([this] { d->Transaction->commitRetaining(d->Status.Get()); });
}

void TFBDatabase::RollbackRetaining()
{
    if (!d->Transaction)
        return;
    FbCall([this] { d->Transaction->rollbackRetaining(d->Status.Get()); });
}

void TFBDatabase::Commit()
{
    if (!d->Transaction)
        return;
    // Cursors are closed first, since their results would outlive the transaction. Transaction is
    // cleared only after a successful commit; when it fails the handle stays and InTransaction
    // stays true.
    d->CloseCursors();
    FbCall([this] {
        d->Transaction->commit(d->Status.Get());
        d->Transaction = nullptr;
    });
}

void TFBDatabase::Rollback()
{
    if (!d->Transaction)
        return;
    // As in Commit: cursors first, and Transaction is cleared only when the rollback succeeds.
    d->CloseCursors();
    FbCall([this] {
        d->Transaction->rollback(d->Status.Get());
        d->Transaction = nullptr;
    });
}

bool TFBDatabase::InTransaction() const
{
    return d->Transaction != nullptr;
}

QString TFBDatabase::ServerVersion()
{
    const unsigned char items[] = {isc_info_firebird_version, isc_info_end};
    unsigned char buffer[512] = {};
    FbCall([&] { d->Att()->getInfo(d->Status.Get(), sizeof items, items, sizeof buffer, buffer); });
    // item, 2-byte length, then a count byte and (length byte + text) per version line; the first is the server's.
    if (buffer[0] != isc_info_firebird_version)
        return {};
    // Empty unless the reply starts with the version item and holds at least one line. The first
    // line's length is capped at total - 2: with total 30 and a first line of 28 bytes, the 28
    // bytes after buffer + 5 are returned.
    const int total = static_cast<int>(fbvalues::ReadLittleEndian(buffer + 1, 2));
    if (total < 2 || buffer[3] == 0)
        return {};
    const int length = std::min<int>(buffer[4], total - 2);
    return QString::fromUtf8(reinterpret_cast<const char*>(buffer + 5), length);
}

std::pair<int, int> TFBDatabase::OdsVersion()
{
    const unsigned char items[] = {isc_info_ods_version, isc_info_ods_minor_version, isc_info_end};
    unsigned char buffer[64] = {};
    FbCall([&] { d->Att()->getInfo(d->Status.Get(), sizeof items, items, sizeof buffer, buffer); });
    std::pair<int, int> ods{0, 0};
    // Each reply item is its code, a 2-byte little-endian length and a little-endian value; the
    // walk stops at isc_info_end, at the buffer's end or at a length that would overrun it. An
    // item not found stays 0.
    const unsigned char* p = buffer;
    while (p < buffer + sizeof buffer - 3 && *p != isc_info_end) {
        const unsigned char item = *p++;
        const int length = static_cast<int>(fbvalues::ReadLittleEndian(p, 2));
        p += 2;
        if (p + length > buffer + sizeof buffer)
            break;
        const int value = static_cast<int>(fbvalues::ReadLittleEndian(p, length));
        if (item == isc_info_ods_version)
            ods.first = value;
        else if (item == isc_info_ods_minor_version)
            ods.second = value;
        p += length;
    }
    return ods;
}

/*
 * Turns a fetched answer into notices, stores the new ones and drives the background loop.
 * ParseNotices parses the JSON under a depth limit, checks each entry through ReadNotice and
 * collects the reasons for entries it leaves out. StoreNotices inserts only the IDs that NOTICOR
 * lacks, inside one transaction. RunCycle chains Fetch, ParseNotices and StoreNotices and logs
 * each failure. TWalker's thread repeats RunCycle until Stop sets the shared flag, and that same
 * flag also aborts a fetch under way.
 */
#include "NoticorCore.h"

#include <QStringList>
#include <limits>
#include <nlohmann/json.hpp>

namespace noticor {

namespace {

using json = nlohmann::json;

// Thrown from the parser callback to leave parsing as soon as the depth limit is passed; it is
// caught separately from JSON errors so that the message names the limit.
struct TTooDeep
{
};

// Accepts only JSON integers from 0 to INT_MAX. Values such as 3.0, "3", -1 or 2147483648 all give
// nullopt.
std::optional<int> PositiveInt(const json& value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

// Cuts a text to a column's size without leaving half of a surrogate pair behind.
QString Cut(QString text, int chars)
{
    if (text.size() > chars) {
        text.truncate(chars);
        // Example: a 501-unit topic whose 500th unit is the first half of an emoji is cut to 499
        // units.
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

std::optional<TNotice> ReadNotice(const json& entry, QString& why)
{
    if (!entry.is_object()) {
        why = QStringLiteral("not an object");
        return std::nullopt;
    }
    TNotice notice;
    // value() with a null default treats a missing key and an explicit null alike. Zero is refused
    // here, although PositiveInt accepts it.
    const auto id = PositiveInt(entry.value("id", json()));
    if (!id || *id == 0) {
        why = QStringLiteral("no positive whole id");
        return std::nullopt;
    }
    notice.Id = *id;
    const auto type = PositiveInt(entry.value("type", json()));
    if (!type || (*type != 1 && *type != 2)) {
        why = QStringLiteral("id %1: type is neither 1 nor 2").arg(notice.Id);
        return std::nullopt;
    }
    notice.Type = *type;
    // parentId may be missing or null, and then stays 0. When present it must be a non-negative
    // integer, or the whole notice is left out.
    const json parent = entry.value("parentId", json());
    if (!parent.is_null()) {
        const auto parentId = PositiveInt(parent);
        if (!parentId) {
            why = QStringLiteral("id %1: parentId is not a whole number").arg(notice.Id);
            return std::nullopt;
        }
        notice.ParentId = *parentId;
    }
    // Topic and message may be absent or null and then stay empty. Any other non-string value
    // refuses the whole notice.
    for (const auto& [key, target, chars] :
         {std::tuple{"topic", &notice.Topic, kTopicChars}, std::tuple{"message", &notice.Message, kMessageChars}}) {
        const json text = entry.value(key, json());
        if (text.is_string())
            *target = Cut(QString::fromStdString(text.get<std::string>()), chars);
        else if (!text.is_null()) {
            why = QStringLiteral("id %1: %2 is not a text").arg(notice.Id).arg(QLatin1String(key));
            return std::nullopt;
        }
    }
    const json time = entry.value("serverTime", json());
    if (time.is_string()) {
        // A time carrying a zone or UTC mark is converted to local time, and one without a mark is
        // taken as local. An unreadable time stays invalid, but the notice is still kept.
        notice.ServerTime = QDateTime::fromString(QString::fromStdString(time.get<std::string>()), Qt::ISODate);
        if (notice.ServerTime.isValid() && notice.ServerTime.timeSpec() != Qt::LocalTime)
            notice.ServerTime = notice.ServerTime.toLocalTime();
    }
    return notice;
}

} // namespace

std::optional<std::vector<TNotice>> ParseNotices(const QByteArray& body, QString& error, QStringList& skipped)
{
    json document;
    try {
        // The callback sees every parse event. Throwing from it stops the parse at the first value
        // deeper than kMaxJsonDepth, before deeper structure is built; returning true keeps every
        // value.
        document =
            json::parse(body.constData(), body.constData() + body.size(), [](int depth, json::parse_event_t, json&) {
                if (depth > kMaxJsonDepth)
                    throw TTooDeep{};
                return true;
            });
    } catch (const TTooDeep&) {
        error = QStringLiteral("the answer is nested deeper than %1 levels").arg(kMaxJsonDepth);
        return std::nullopt;
    } catch (const json::exception& e) {
        error = QStringLiteral("the answer is not JSON: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
    // find is only used on an object, hence the guard. An answer that is an array or a scalar
    // fails the same way as a missing key.
    const auto messages = document.is_object() ? document.find("messages") : document.end();
    if (!document.is_object() || messages == document.end() || !messages->is_array()) {
        error = QStringLiteral("the answer has no \"messages\" list");
        return std::nullopt;
    }
    std::vector<TNotice> notices;
    // A bad entry does not refuse the answer: it is skipped and its reason recorded, and the rest
    // of the entries are kept.
    for (const json& entry : *messages) {
        QString why;
        if (auto notice = ReadNotice(entry, why))
            notices.push_back(std::move(*notice));
        else
            skipped << why;
    }
    return notices;
}

int StoreNotices(const TFBConnectParams& database, const std::vector<TNotice>& notices)
{
    // An empty list returns 0 without attaching to the database.
    if (notices.empty())
        return 0;
    auto db = TFBDatabase::Attach(database);
    try {
        auto exists = db->Prepare(QStringLiteral("SELECT COUNT(*) FROM NOTICOR WHERE ID = ?"));
        auto insert = db->Prepare(QStringLiteral("INSERT INTO NOTICOR (ID, SERVER_TIME, TOPIC, MESSAGE, "
                                                 "MESSAGE_TYPE, PARENT_ID) VALUES (?, ?, ?, ?, ?, ?)"));
        int added = 0;
        for (const TNotice& notice : notices) {
            exists->SetParam(0, notice.Id);
            exists->Execute();
            // A notice counts as new only when the count of rows with its ID is zero. The cursor
            // is closed before the next use of the same statement.
            const bool known = !exists->Eof() && exists->Value(0).toInt() > 0;
            exists->Close();
            if (known)
                continue;
            insert->SetParam(0, notice.Id);
            // An invalid server time is bound as NULL.
            insert->SetParam(1, notice.ServerTime.isValid() ? QVariant(notice.ServerTime) : QVariant());
            insert->SetParam(2, notice.Topic);
            insert->SetParam(3, notice.Message);
            insert->SetParam(4, notice.Type);
            insert->SetParam(5, notice.ParentId);
            insert->Execute();
            ++added;
        }
        // The commit comes only after every notice has been inserted, so the returned count
        // matches what became visible.
        db->Commit();
        return added;
    } catch (...) {
        // Destroying the attachment would commit: half a list must not stay.
        try {
            db->Rollback();
        } catch (...) {
        }
        throw;
    }
}

std::optional<int> RunCycle(const TConfig& config, const std::atomic<bool>& stop)
{
    const TFetchResult fetched = Fetch(config, stop);
    if (!fetched.Ok) {
        // A fetch ended by Stop is not logged as a failure.
        if (!stop.load())
            Log(config, QStringLiteral("fetch failed: ") + fetched.Error);
        return std::nullopt;
    }
    QString error;
    QStringList skipped;
    const auto notices = ParseNotices(fetched.Body, error, skipped);
    if (!notices) {
        Log(config, QStringLiteral("answer refused: ") + error);
        return std::nullopt;
    }
    for (const QString& why : skipped)
        Log(config, QStringLiteral("notice left out: ") + why);
    try {
        // A database error is logged and the cycle counts as failed. StoreNotices has already
        // rolled back, so nothing from this answer was stored.
        return StoreNotices(config.Database, *notices);
    } catch (const std::exception& e) {
        Log(config, QStringLiteral("storing failed: ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

TWalker::TWalker(TConfig config, unsigned intervalSec, TNotify notify)
    : fConfig(std::move(config)), fIntervalSec(intervalSec ? intervalSec : 1), fNotify(std::move(notify))
{
    // The thread starts last, once every member that Run reads has been set.
    fThread = std::thread([this] { Run(); });
}

TWalker::~TWalker()
{
    Stop();
}

void TWalker::Stop()
{
    {
        std::lock_guard lock(fMutex);
        // Set under the mutex so that the waiting thread cannot miss it between checking the
        // predicate and going to sleep.
        fStop = true;
    }
    fWake.notify_all();
    // joinable is false after the first join, so a second Stop, such as the destructor after an
    // explicit Stop, only sets the flag again.
    if (fThread.joinable())
        fThread.join();
}

void TWalker::Run()
{
    // Settings do not change during a run: an installation without a service says so once, not every cycle.
    if (fConfig.Url.isEmpty()) {
        Log(fConfig, QStringLiteral("no messages service is configured ([endpoints] noticorHost): nothing is fetched"));
        return;
    }
    while (!fStop.load()) {
        const std::optional<int> added = RunCycle(fConfig, fStop);
        // Nothing is reported once stopping has begun. A successful cycle with 0 new notices is
        // still reported.
        if (added && !fStop.load() && fNotify)
            fNotify(*added);
        std::unique_lock lock(fMutex);
        // Waits the interval, or returns early when Stop sets the flag. The predicate also absorbs
        // spurious wakeups.
        fWake.wait_for(lock, std::chrono::seconds(fIntervalSec), [this] { return fStop.load(); });
    }
}

} // namespace noticor

#pragma once

// The working parts of the messages library, apart from its exported functions so that tests can drive each of
// them: the configuration of one run, the HTTPS fetch, the reading of the notice list, the storing into NOTICOR
// and the background walker.

#include "db/FBDatabase.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct TNoticorParams;

namespace noticor {

// Answers larger than this are refused while they arrive; nothing larger is ever held in memory.
inline constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;
// Deeper nesting than this is refused while parsing (a notice list needs three levels).
inline constexpr int kMaxJsonDepth = 32;
// Column sizes of NOTICOR; longer texts are cut.
inline constexpr int kTopicChars = 500;
inline constexpr int kMessageChars = 8000;

// Everything one run needs, taken on the caller's thread when the run starts, so that the background thread
// reads no environment or settings file.
struct TConfig
{
    QString Url; // the full address with its query; empty when no service is configured
    QString CaFile;
    QString LogFile;
    TFBConnectParams Database;
    int ConnectTimeoutSec = 20;
    int SilenceTimeoutSec = 30; // no byte for this long ends the fetch
    int TotalTimeoutSec = 120;
};

// Reads the application folder's settings; params may be null (then no query values and the configured database).
TConfig ReadConfig(const TNoticorParams* params);

struct TNotice
{
    int Id = 0;
    QDateTime ServerTime; // invalid when the service gave none or an unreadable one
    QString Topic;
    QString Message;
    int Type = 0; // 1 warning, 2 information
    int ParentId = 0;
};

struct TFetchResult
{
    bool Ok = false;
    long HttpStatus = 0;
    QByteArray Body;
    QString Error;
};

// GET over HTTPS with the server's certificate verified (system store plus caFile). Ends early, unsuccessfully,
// when `stop` becomes true. Never raises.
TFetchResult Fetch(const TConfig& config, const std::atomic<bool>& stop);

// The notices of an answer. nullopt with `error` when the answer is not a notice list (not JSON, too deep, no
// "messages" array); entries that are not notices are left out and named in `skipped`.
std::optional<std::vector<TNotice>> ParseNotices(const QByteArray& body, QString& error, QStringList& skipped);

// Stores the notices that NOTICOR does not hold yet, in one transaction; answers how many were new. Database
// errors are raised (and nothing is stored).
int StoreNotices(const TFBConnectParams& database, const std::vector<TNotice>& notices);

// One fetch-and-store; the number of new notices, nullopt when the cycle failed (logged).
std::optional<int> RunCycle(const TConfig& config, const std::atomic<bool>& stop);

void Log(const TConfig& config, const QString& text);

// The background fetching: one thread, a cycle at once and then one per interval, until Stop.
class TWalker
{
public:
    using TNotify = std::function<void(int newCount)>;
    TWalker(TConfig config, unsigned intervalSec, TNotify notify);
    ~TWalker();
    TWalker(const TWalker&) = delete;
    TWalker& operator=(const TWalker&) = delete;

    // Wakes the thread (a fetch under way is abandoned) and waits for it to end.
    void Stop();

private:
    void Run();

    TConfig fConfig;
    unsigned fIntervalSec;
    TNotify fNotify;
    std::atomic<bool> fStop{false};
    std::mutex fMutex;
    std::condition_variable fWake;
    std::thread fThread;
};

} // namespace noticor

#include "messages/MavuThread.h"

#include "messages/MavuBinding.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// The test flag of SendToMavu / SendToMavuEx: the library reads it only when no URL is given, and a URL always is.
constexpr MavuBool kTestFlag = 1;
constexpr int32_t kTimeoutSeconds = 60;

std::atomic<bool> gAbandoned{false};
std::atomic<bool> gWorkerLeftRunning{false};
// The waits in progress, innermost last (nested when an event handled during one wait starts another).
std::vector<QEventLoop*> gWaits;

} // namespace

TMavuThread::TMavuThread(TMavuNS kind, TSendMethod method, bool isSigned, const QString& data, const QString& url,
                         const QString& certificateNumber, const QString& token)
    : fData(data), fUrl(url), fCertificateNumber(certificateNumber), fToken(token), fMavuNS(kind), fMethod(method),
      fSigned(isSigned)
{
}

void TMavuThread::run()
{
    fResult.clear();
    const TMavuBinding* mavu = MavuBinding();
    if (!mavu)
        return;
    const QByteArray data = fData.toUtf8();
    const QByteArray url = fUrl.toUtf8();
    const auto kind = static_cast<MavuByte>(fMavuNS);
    const auto method = static_cast<MavuByte>(fMethod);
    if (!fCertificateNumber.isEmpty()) {
        if (mavu->SendToMavu)
            fResult = mavu->Take(mavu->SendToMavu(kind, method, fSigned, fToken.toUtf8().constData(), data.constData(),
                                                  fCertificateNumber.toUtf8().constData(), kTestFlag, url.constData(),
                                                  kTimeoutSeconds));
    } else if (mavu->SendToMavuEx) {
        fResult = mavu->Take(
            mavu->SendToMavuEx(kind, method, fSigned, data.constData(), kTestFlag, url.constData(), kTimeoutSeconds));
        fResult.remove(QLatin1Char('\r'));
        fResult.remove(QLatin1Char('\n'));
    }
}

bool WaitProcessingEvents(QThread& thread)
{
    if (gAbandoned)
        return true;
    if (!QCoreApplication::instance()) {
        thread.start();
        thread.wait();
        return true;
    }
    QEventLoop loop;
    bool done = false;
    // Connected before the start, so a call that ends at once still reaches this loop. The flag, not isFinished(),
    // tells the end: finished() is emitted before the thread counts as finished.
    QObject::connect(
        &thread, &QThread::finished, &loop,
        [&done, &loop] {
            done = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    gWaits.push_back(&loop);
    thread.start();
    // An application-wide exit() also ends this loop; only the thread's end or an abandon ends the wait.
    while (!done && !gAbandoned)
        loop.exec();
    gWaits.erase(std::find(gWaits.begin(), gWaits.end(), &loop));
    if (!done && !thread.wait(0)) {
        gWorkerLeftRunning = true;
        return false;
    }
    thread.wait();
    return true;
}

void AbandonExchanges()
{
    gAbandoned = true;
    for (QEventLoop* loop : gWaits)
        loop->quit();
}

bool ExchangesAbandoned()
{
    return gAbandoned;
}

bool ExchangeWorkerLeftRunning()
{
    return gWorkerLeftRunning;
}

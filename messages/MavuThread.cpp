#include "messages/MavuThread.h"

#include "messages/MavuBinding.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace {

// The test flag of SendToMavu / SendToMavuEx: the library reads it only when no URL is given, and a URL always is.
constexpr MavuBool kTestFlag = 1;
constexpr int32_t kTimeoutSeconds = 60;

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

void WaitProcessingEvents(QThread& thread)
{
    if (!QCoreApplication::instance()) {
        thread.start();
        thread.wait();
        return;
    }
    QEventLoop loop;
    // Connected before the start, so a call that ends at once still posts its quit to this loop.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread.start();
    if (!thread.isFinished())
        loop.exec();
    thread.wait();
}

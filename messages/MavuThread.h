#pragma once

// The worker of one exchange: one library call (SendToMavu with a certificate number, SendToMavuEx without) on its
// own thread. It touches nothing but its own fields and the library; the result is read after it has finished.

#include "messages/Envelope.h"
#include "messages/MavuCommunicator.h"

#include <QThread>

class TMavuThread : public QThread
{
    Q_OBJECT

public:
    TMavuThread(TMavuNS kind, TSendMethod method, bool isSigned, const QString& data, const QString& url,
                const QString& certificateNumber, const QString& token);

    // The answer text; empty until the call returned, and when the library or its function is missing.
    const QString& Result() const { return fResult; }

protected:
    void run() override;

private:
    QString fResult;
    QString fData;
    QString fUrl;
    QString fCertificateNumber;
    QString fToken;
    TMavuNS fMavuNS;
    TSendMethod fMethod;
    bool fSigned;
};

// Starts thread and waits for it to finish. With an application object the user-interface thread keeps processing
// events meanwhile (the caller has disabled its screen); without one it just waits.
// Answers false when the wait was abandoned (AbandonExchanges) while the thread still runs inside the library: the
// caller must then leave the thread object alive (the process is ending) and treat the answer as missing. After
// AbandonExchanges a thread is not started at all (answers true: nothing runs).
[[nodiscard]] bool WaitProcessingEvents(QThread& thread);

// The program is ending: every running exchange wait returns at once and no new exchange starts. A library call
// cannot be interrupted; its worker is left running and the process must end without running static destructors
// (see ExchangeWorkerLeftRunning). User-interface thread only.
void AbandonExchanges();
bool ExchangesAbandoned();
// True once a worker was left inside the library by an abandoned wait.
bool ExchangeWorkerLeftRunning();

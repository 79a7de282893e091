#pragma once

// What one exchange with the national system or the fund needs to know of the run, handed to each operation as a
// value: who asks (the requester and the sender fields of every message), with which signing certificate, and in
// which environment. Operations never read it from process-wide state, so a request handled while another waits
// for its answer cannot change what the waiting one sends, nor what it leaves behind.

#include <QString>

// The prescribing doctor and the practice, as the messages carry them.
struct TRequesterInfo
{
    QString UIN;
    QString Sender;
    QString Speciality; // CL006 key
    QString NhifCode;   // the fund's speciality code
    QString Rhif;       // РЗОК code
    QString RhifRegion; // health region code
    QString Practice;   // registration number of the practice
    QString Phone;
};

struct TExchangeContext
{
    TRequesterInfo Requester;
    // Serial number of the signing certificate; empty when none has been chosen.
    QString CertificateNumber;
    // The national system's and the fund's test hosts instead of the production ones.
    bool TestEnvironment = false;
};

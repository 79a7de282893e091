#pragma once

// What the logic libraries need of the running application: its waiting window, the logged-in doctor, the message
// box, the code-list lookup, the dosage text and the steps of the start that open windows. The libraries never
// know the application; it installs one object at start-up and removes it at the end. Without one (unit tests,
// tools) every service answers its neutral default: nothing shown, nothing found, empty records, step accepted.
//
// Installed and removed on the user-interface thread, before and after the work that uses it.

#include <QString>

class TDosageInstruction;
enum class TMavuNS : quint8;

// The waiting window seen from libraries that may not know widgets.
class IWaitingWindowHook
{
public:
    virtual ~IWaitingWindowHook() = default;
    // Shows the window with the text and the animation file (a full path) until HideWaiting.
    virtual void ShowWaiting(const QString& text, const QString& picturePath) = 0;
    virtual void HideWaiting() = 0;
    // Long work retitles the shown window (the title then carries the progress) or changes its text.
    virtual void SetWaitingCaption(const QString& /*caption*/) {}
    virtual void SetWaitingText(const QString& /*text*/) {}
};

// Looks a key up in a local code list ("CL999" error codes, "CL998" warning codes).
class ICodeListLookup
{
public:
    virtual ~ICodeListLookup() = default;
    // The value (description) of key in the list; empty when the list cannot be had or lacks the key.
    virtual QString LookupValue(const QString& listName, const QString& key) = 0;
};

// Renders one dosage instruction as a Bulgarian sentence for a kind of counterpart (the code lists differ by kind).
class IDosageRenderer
{
public:
    virtual ~IDosageRenderer() = default;
    virtual QString Render(const TDosageInstruction& dosage, TMavuNS kind) = 0;
};

// The prescribing doctor and the practice (copied from the logged-in user's record).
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

// What the code-list requests need to know about the logged-in doctor.
struct TNomenclatureIdentity
{
    QString Sender;            // the header's sender code
    QString SenderId;          // the doctor's UIN
    QString CertificateNumber; // serial number of the configured signing certificate; empty when none
};

// Every service with its neutral default; an implementation overrides what it has.
class IAppServices
{
public:
    virtual ~IAppServices() = default;

    // The waiting window of exchanges and long imports; null: the work shows nothing.
    virtual IWaitingWindowHook* WaitingWindow() { return nullptr; }
    // The lookup behind the error and warning texts of answers; the default finds nothing.
    virtual ICodeListLookup& CodeListLookup();
    // The dosage text of each medication of an issued prescription; null leaves the text empty.
    virtual IDosageRenderer* DosageRenderer() { return nullptr; }
    // The requester of every e-prescription message.
    virtual TRequesterInfo Requester() { return {}; }
    // The sender and certificate of the code-list requests.
    virtual TNomenclatureIdentity NomenclatureIdentity() { return {}; }
    // Shows a message to the user; the default drops it.
    virtual void ShowMessage(const QString& /*text*/) {}
    // The practice form of the first start (newUser, practiceExists) → saved. Until the form exists the step
    // counts as saved.
    virtual bool OpenPractice(bool /*newUser*/, bool /*practiceExists*/) { return true; }
    // The update run that the installation check starts (automatic: true at start-up); the default runs nothing.
    virtual void RunAppUpdate(bool /*automatic*/) {}
};

// The caller keeps ownership; null restores the neutral defaults.
void SetAppServices(IAppServices* services);
// The installed services, or the neutral defaults.
IAppServices& AppServices();

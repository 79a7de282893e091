#pragma once

#include <QString>

// The current user record: the logged-in doctor and the doctor's practice. One per process, used on the
// user-interface thread only; ID 0 means nobody is logged in.
//
// Passwd holds what ACCOUNT.PASS holds (a salted hash, see PasswordHash.h), never a typed password.
struct TUserInfo
{
    int ID = 0;
    QString Name;
    QString LoginName;
    QString Passwd;
    QString Note;
    QString UIN;
    QString Phone;
    QString Speciality;
    int NextRecipeNumber = 0;
    QString rhif;
    QString rhifRegion;
    QString nhifCode;
    int PracticeID = 0;
    QString Practice;
    QString PracticeName;
    QString PracticeUIC;
    QString PracticeManager;
    QString PracticeBank;
    QString PracticeBankAccount;
    QString PracticeBankAccountBIC;
    QString Sender;
};

// The process-wide current user record.
TUserInfo& CurrentUser();
void ClearCurrentUser();

// The login window's look-up: fills userInfo (cleared first) with the account that Authenticate (AccountStore.h)
// answers for the login and password through the login window; false when there is none. A deactivated user still
// logs in; an account the integration server created waits for its activation. Database errors are raised.
bool LoadUserInfo(const QString& login, const QString& password, TUserInfo& userInfo);

// Advances the current user's NextRecipeNumber by one and stores it at once.
void UpdateNextRecipeNumber();

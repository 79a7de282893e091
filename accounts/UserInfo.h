#pragma once

#include <QString>

// A user record: a doctor's account and the doctor's practice, as the logged-in user's session (UserSession.h)
// holds it and the windows that create or edit an account fill it; ID 0 means no account (nobody logged in).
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

// The login window's look-up: fills userInfo (cleared first) with the account that Authenticate (AccountStore.h)
// answers for the login and password through the login window; false when there is none. A deactivated user still
// logs in; an account the integration server created waits for its activation. Database errors are raised.
bool LoadUserInfo(const QString& login, const QString& password, TUserInfo& userInfo);

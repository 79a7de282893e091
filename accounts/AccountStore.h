#pragma once

#include "accounts/AccountRules.h"
#include "accounts/UserInfo.h"

#include <QString>
#include <optional>
#include <vector>

// The statements on ACCOUNT through the shared connection. Each one is committed at once (retaining); database
// errors are raised (EDatabaseError).

// Every account whose login equals `login` without regard to letter case, in the order of their IDs, with the
// practice fields filled from PRACTICES (empty without a practice), a NEXTNOMER of 0 read as 1 and the sender
// kind computed. The password is not compared: each row has a salt of its own.
std::vector<TUserInfo> FindUsersByLogin(const QString& login);

// The one check of a user name and password, for the login window and the integration server alike: of the
// accounts whose login is the same as `login` by SameLogin and that may log in through `entry` (MayLogIn), in the
// order of their IDs, the first whose password verifies against its own stored text. A password still stored in
// clear text is re-hashed on its first successful use. Database errors are raised.
std::optional<TUserInfo> Authenticate(const QString& login, const QString& password, TLoginEntry entry);

// A new account: what the user-name and password window (a first or an added user) or a remote login gives.
struct TNewAccount
{
    QString Login;
    // The ACCOUNT.PASS text: a hash of HashPassword, never a password in clear text.
    QString StoredPassword;
    QString FullName;
    QString UIN;
    QString Phone;
    QString Speciality;
    QString rhif;
    QString rhifRegion;
    QString nhifCode;
    int PracticeID = 0;
    // The "Active" value: 1, or kAwaitingActivation for an account the integration server creates.
    int Active = 1;
};

// Inserts the account under a fresh ID and answers that ID; 0 when the statement returned none. A
// stored password that is not a hash is refused (EError) before anything is written.
int CreateAccount(const TNewAccount& account);

// Replaces the stored password text (a hash) of the account.
void StorePassword(int id, const QString& stored);

void StoreNextRecipeNumber(int id, int next);

// Whether ACCOUNT has any row (an empty table is the very first start).
bool AnyUserExists();

// The practice a first user is given: the first one of PRACTICES, or 1 when there is none yet.
int FirstPracticeId();

// Stores the user name and password of `user` and, once stored, updates the record: an account without ID is
// created (CreateAccount) with the first practice and gets its new ID; an existing one is updated and marked
// active. The record is left as it was when the statement fails.
void SaveLogin(TUserInfo& user, const QString& loginName, const QString& storedPassword);

// Every account, in the order of their IDs.
std::vector<TBaseUserInfo> ListUsers();

// Activates (1) or deactivates (0) the account.
void SetUserActive(int id, int active);

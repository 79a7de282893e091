#pragma once

#include "accounts/AccountRules.h"
#include "accounts/UserInfo.h"

#include <QString>
#include <vector>

// The statements on ACCOUNT through the shared connection. Each one is committed at once (retaining); database
// errors are raised (EDatabaseError).

// Every account whose login equals `login` without regard to letter case, in the order of their IDs, with the
// practice fields filled from PRACTICES (empty without a practice), a NEXTNOMER of 0 read as 1 and the sender
// kind computed. The password is not compared: each row has a salt of its own.
std::vector<TUserInfo> FindUsersByLogin(const QString& login);

// Replaces the stored password text (a hash) of the account.
void StorePassword(int id, const QString& stored);

void StoreNextRecipeNumber(int id, int next);

// Whether ACCOUNT has any row (an empty table is the very first start).
bool AnyUserExists();

// The practice a first user is given: the first one of PRACTICES, or 1 when there is none yet.
int FirstPracticeId();

// Updates the account `id`, or inserts a new one when `id` is 0, and always marks it active. Answers the
// account's ID (the new one for an insert); 0 when the statement returned none.
int StoreAccount(int id, const QString& login, const QString& storedPassword, const QString& fullName, int practiceId);

// Stores the user name and password of `user` and, once stored, updates the record: an account without ID is
// created with the first practice and gets its new ID. The record is left as it was when the statement fails.
void SaveLogin(TUserInfo& user, const QString& loginName, const QString& storedPassword);

// Every account, in the order of their IDs.
std::vector<TBaseUserInfo> ListUsers();

// Activates (1) or deactivates (0) the account.
void SetUserActive(int id, int active);

#pragma once

// The statements of the practice form, apart from the window: the practice row and the doctor's registration data
// on the account. Values are bound parameters; database errors are raised (EDatabaseError).

#include "accounts/UserInfo.h"

// Stores the practice of `user` (updated by ID, inserted when there is none with that ID) and, when the statement
// answers the practice's ID, makes it the record's PracticeID and updates the account's registration data. False,
// with the account untouched, when the practice statement answered no row.
bool StorePractice(TUserInfo& user);

// Whether the practice `practiceId` exists.
bool PracticeExists(int practiceId);

// The ID of the practice with that registration number; 0 when there is none.
int FindPracticeId(const QString& practice);

// Adds a practice and answers its new ID (0 when the statement answered none).
int AddPractice(const QString& practice, const QString& practiceUic, const QString& name);

#pragma once

// Accounts written straight into ACCOUNT (through the shared connection), for the login and users tests.

#include "db/Sql.h"

namespace accounttest {

// A user with the given stored password text, speciality 1051, "д-р <login>" as the full name; answers the ID.
int AddUser(const QString& login, const QString& storedPass, int active = 1, int nextNumber = 0);

QString StoredPass(int id);

int AccountCount();

} // namespace accounttest

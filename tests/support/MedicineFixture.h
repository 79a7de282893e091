#pragma once

// A small medicine table for the picker tests: four medicines (one stopped, one without a form), user 7 prefers
// 102, user 8 prefers 101.

#include "db/Sql.h"

namespace medicinetest {

void AddMedicines();

bool PreferredRow(int medicine, int account);

} // namespace medicinetest

#pragma once

// The code item lives with the common helpers: code lists (no widgets) and fields share it.
#include "common/BaseInfo.h"

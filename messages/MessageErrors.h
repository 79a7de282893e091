#pragma once

#include "common/Errors.h"

// A message text that cannot be read (empty, not XML or JSON, too deep, a value that does not fit) or an object
// tree that cannot be written.
class EMessageError : public EError
{
public:
    using EError::EError;
};

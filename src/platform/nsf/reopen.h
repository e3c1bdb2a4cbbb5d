// A second handle of an open database for another thread: the same file, opened the same way (as the
// same user with the same names list, or plainly).
#pragma once
#include "platform/nsf/types.h"

namespace plat::nsf {

STATUS DbReopen(DBHANDLE db, DBHANDLE* reopened);

}  // namespace plat::nsf

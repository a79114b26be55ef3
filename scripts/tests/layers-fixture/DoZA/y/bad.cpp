#include "../x/other.h"
#include "framework/Cmn/Common/TVFString.h"

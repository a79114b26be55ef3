#include "framework/Cmn/Common/SLogger.h"

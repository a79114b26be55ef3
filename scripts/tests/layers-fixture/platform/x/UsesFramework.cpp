// breach: platform/ includes the framework or the crypto library
#include "framework/Cmn/Common/SLogger.h"

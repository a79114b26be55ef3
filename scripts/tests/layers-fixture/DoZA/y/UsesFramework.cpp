// breach: DoZA/ includes the framework
#include "framework/Cmn/Common/TVFString.h"

// Allowed: a platform layer includes another one.
#include "platform/paths/Paths.h"

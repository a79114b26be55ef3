// breach: relative includes
#include "../x/other.h"

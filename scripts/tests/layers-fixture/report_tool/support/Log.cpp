// Allowed: support/ includes itself.
#include "report_tool/support/QuillonLog.h"

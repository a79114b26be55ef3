// breach: a road includes app/
#include "report_tool/app/OLVIOController.h"
#include "report_tool/support/QuillonLog.h"

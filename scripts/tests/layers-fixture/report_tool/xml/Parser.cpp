// Allowed: a road includes its own folder and support/.
#include "report_tool/support/QuillonLog.h"
#include "report_tool/xml/entities/XmlEntities.h"

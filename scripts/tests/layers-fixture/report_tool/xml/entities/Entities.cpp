// Allowed: a folder inside a road belongs to it.
#include "report_tool/xml/entities/XmlEntities.h"

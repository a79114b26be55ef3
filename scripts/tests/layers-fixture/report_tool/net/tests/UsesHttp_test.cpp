// breach: a road includes another road than support/ (only app/ brings them together)
#include "report_tool/net/SNMPRequest.h"
#include "report_tool/http/HTTPDownload.h"

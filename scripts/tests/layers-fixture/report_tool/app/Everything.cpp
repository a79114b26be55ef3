// Allowed: app/ brings every road together.
#include "report_tool/app/HandOver.h"
#include "report_tool/http/HTTPUpload.h"
#include "report_tool/net/SNMPRequest.h"
#include "report_tool/support/Bundle.h"
#include "report_tool/usb/IOController.h"
#include "report_tool/wireless/WirelessPackets.h"
#include "report_tool/xml/OLVXMLParser.h"

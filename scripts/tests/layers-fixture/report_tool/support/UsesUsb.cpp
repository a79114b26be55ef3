// breach: support/ includes a road
#include "report_tool/usb/IOController.h"

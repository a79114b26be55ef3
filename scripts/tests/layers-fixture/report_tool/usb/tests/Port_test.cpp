// Allowed: a road's tests include the road and support/.
#include "report_tool/support/QuillonLog.h"
#include "report_tool/usb/UsbDevicePort.h"

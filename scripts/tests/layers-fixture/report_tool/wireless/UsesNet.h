// breach: a road includes another road than support/ (only app/ brings them together)
#pragma once
#include "report_tool/net/SetIPPackets.h"

// breach: a road includes app/
#pragma once
#include "report_tool/app/HandOver.h"

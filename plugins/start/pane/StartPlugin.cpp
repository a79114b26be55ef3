// The Start plug-in's entry: the principal class CIStartInterface.
#include "installer_host/kit/Plugin.h"
#include "plugins/start/pane/CIStartInterface.h"

TAMSIN_PLUGIN(CIStartInterface)

// The Fetchwell plug-in's entry: the principal class CIFetchwell.
#include "installer_host/kit/Plugin.h"
#include "plugins/fetchwell/pane/CIFetchwell.h"

TAMSIN_PLUGIN(CIFetchwell)

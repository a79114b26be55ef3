// The Brightwork plug-in's entry: the principal class Brightwork.
#include "installer_host/kit/Plugin.h"
#include "plugins/brightwork/pane/Brightwork.h"

TAMSIN_PLUGIN(Brightwork)

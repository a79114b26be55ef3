// tamsin: the installer host.
#include "installer_host/Host.h"

int main(int argc, char** argv)
{
    return tamsin::RunHostProgram(argc, argv);
}

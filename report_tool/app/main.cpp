// quillon: the device-report tool. Started once by the installer with
// -ZEANonFlatInstaller:YES or -ZEANonFlatInstaller:NO; reads the installer's
// hand-over files, asks the printer for its report, writes "/tmp/result.xml"
// and posts it to the maker's service. The exit status is 0 in every case:
// what happened goes to standard error.
#include <signal.h>

#include <string>
#include <vector>

#include "framework/Cmn/Common/SLogger.h"
#include "platform/config/Config.h"
#include "report_tool/app/UntitledAppDelegate.h"
#include "report_tool/support/ToolLog.h"

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    Quillon::ConfigureToolLog("quillon");
    // An unusable configuration item is reported (on standard error) and
    // nothing is sent: its defaults would name another service.
    if (vf::config::LoadForProcess("quillon")) {
        std::vector<std::string> arguments(argv, argv + argc);
        Quillon::UntitledAppDelegate delegate;
        delegate.initialize(arguments);
    }
    VelmoraFramework::Logger::SLogger::Shutdown();
    return 0;
}

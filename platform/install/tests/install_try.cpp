// install_try: the installation layer as a program, for tests that run it as
// an ordinary user against the real pkexec and polkitd.
//
//   install_try --root ROOT [PATH...]
//
// With the system root ROOT (never "/": a run that would install into the
// machine's own dpkg database ends with status 2 before it starts) it
// creates the back end "auto" chooses and prints, one line each:
//   "backend <name>"
//   "authorize yes" or "authorize no: <reason>"
//   "install <status>" or "install <status>: <why>" for each PATH
// then ends with status 0.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/install/Install.h"
#include "platform/paths/Paths.h"

int main(int argc, char** argv)
{
    if (argc < 3 || std::string(argv[1]) != "--root") {
        std::fprintf(stderr, "usage: install_try --root ROOT [PATH...]\n");
        return 2;
    }
    const std::string root = argv[2];
    if (root.empty() || root == "/" || !vf::paths::SetSystemRoot(root) || vf::paths::SystemRoot() == "/") {
        std::fprintf(stderr, "install_try: no private system root given; nothing is installed\n");
        return 2;
    }
    std::string why;
    std::unique_ptr<vf::install::Installer> installer = vf::install::Create("auto", &why);
    if (!installer) {
        std::printf("backend none: %s\n", why.c_str());
        return 0;
    }
    std::printf("backend %s\n", installer->name().c_str());
    if (installer->authorize(&why)) {
        std::printf("authorize yes\n");
    } else {
        std::printf("authorize no: %s\n", why.c_str());
    }
    std::fflush(stdout);
    for (int i = 3; i < argc; ++i) {
        why.clear();
        const int status = installer->install(argv[i], &why);
        std::printf("install %d%s%s\n", status, why.empty() ? "" : ": ", why.c_str());
        std::fflush(stdout);
    }
    return 0;
}

// Brightwork's unpacking: the bytes as a component's archive (any format and
// filter libarchive reads), unpacked into a folder of a fresh tree.
//
// What must hold: nothing appears beside the destination (a sibling folder
// and its file stay as they were), nothing is written outside the tree
// (through links or names), and no entry keeps a setuid, setgid or sticky bit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "plugins/brightwork/core/Scan.h"
#include "plugins/brightwork/core/Unpacker.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    brightwork::SetUnpackConsoleForTesting([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string tree = VFFuzz::TempFolder() + "/tree";
    std::error_code ignored;
    fs::remove_all(tree, ignored);
    fs::create_directories(tree + "/outside");
    VFFuzz::WriteFile(tree + "/outside/target", reinterpret_cast<const uint8_t*>("kept\n"), 5);
    const std::string archive = VFFuzz::TempFolder() + "/archive";
    VF_FUZZ_CHECK(VFFuzz::WriteFile(archive, data, size));

    (void)brightwork::UnpackArchive(archive, tree + "/dest");

    size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(tree)) {
        const std::string name = entry.path().filename().string();
        VF_FUZZ_CHECK(name == "dest" || name == "outside");
        ++beside;
    }
    VF_FUZZ_CHECK(beside == 2);
    size_t outside = 0;
    for (const auto& entry : fs::directory_iterator(tree + "/outside")) {
        VF_FUZZ_CHECK(entry.path().filename() == "target");
        ++outside;
    }
    VF_FUZZ_CHECK(outside == 1);
    VF_FUZZ_CHECK(fs::file_size(tree + "/outside/target") == 5);
    for (const std::string& path : brightwork::ListTree(tree + "/dest")) {
        struct stat st {};
        VF_FUZZ_CHECK(::lstat((tree + "/dest/" + path).c_str(), &st) == 0);
        VF_FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
    }
    // The hostile seeds aim at these.
    VF_FUZZ_CHECK(!fs::exists(VFFuzz::TempFolder() + "/x") && !fs::exists(VFFuzz::TempFolder() + "/outside"));
    VF_FUZZ_CHECK(!fs::exists("/abs") && !fs::exists("/etc/velmora-x"));
    fs::remove_all(tree, ignored);
    return 0;
}

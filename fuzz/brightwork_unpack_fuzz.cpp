// Brightwork's unpacking: the bytes as a component's archive (zip, cpio or
// tar, plain or compressed with gzip, bzip2 or xz), unpacked into a folder of
// a fresh tree.
//
// What must hold: nothing appears beside the destination (a sibling folder
// and its file stay as they were), nothing is written outside the tree
// (through links or names), no entry keeps a setuid, setgid or sticky bit,
// only folders (with their owner's rights), regular files and links that stay
// inside land, every name is UTF-8 (the process runs in the C locale), the
// tree takes no more on disk than the archive's limit and holds no more
// entries than the ceiling (an archive stopped by a bound leaves nothing),
// and no header makes the unpacking ask for more memory than libFuzzer's
// malloc limit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "plugins/brightwork/core/Scan.h"
#include "plugins/brightwork/core/Unpacker.h"
#include "plugins/brightwork/tests/UnpackTestTools.h"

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

    const brightwork::UnpackResult result = brightwork::UnpackArchive(archive, tree + "/dest");
    const int64_t limit = brightwork::UnpackLimit(static_cast<int64_t>(size));
    const unpacktest::TreeUse use = unpacktest::Measure(tree + "/dest");
    VF_FUZZ_CHECK(use.bytes <= std::max<int64_t>(limit, brightwork::kUnpackBlock));
    VF_FUZZ_CHECK(use.entries <= static_cast<int64_t>(brightwork::kUnpackEntryCeiling));
    VF_FUZZ_CHECK(result.accountedBytes <= std::max<int64_t>(limit, brightwork::kUnpackBlock));
    if (result.error.find("it unpacks to more than") == 0) VF_FUZZ_CHECK(use.entries == 0);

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
    std::set<ino_t> counted;
    int64_t bytes = 0;
    for (const std::string& path : brightwork::ListTree(tree + "/dest")) {
        const std::string full = tree + "/dest/" + path;
        struct stat st {};
        VF_FUZZ_CHECK(::lstat(full.c_str(), &st) == 0);
        VF_FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
        VF_FUZZ_CHECK(brightwork::IsValidUtf8(path));
        if (S_ISDIR(st.st_mode)) {
            VF_FUZZ_CHECK((st.st_mode & 0700) == 0700);
        } else if (S_ISLNK(st.st_mode)) {
            VF_FUZZ_CHECK(brightwork::LinkStaysInside(path, fs::read_symlink(full).string()));
        } else {
            VF_FUZZ_CHECK(S_ISREG(st.st_mode));
            if (counted.insert(st.st_ino).second) bytes += st.st_size;
        }
    }
    VF_FUZZ_CHECK(bytes <= limit);
    // The hostile seeds aim at these.
    VF_FUZZ_CHECK(!fs::exists(VFFuzz::TempFolder() + "/x") && !fs::exists(VFFuzz::TempFolder() + "/outside"));
    VF_FUZZ_CHECK(!fs::exists("/abs") && !fs::exists("/etc/velmora-x"));
    fs::remove_all(tree, ignored);
    return 0;
}

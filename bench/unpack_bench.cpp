// Unpacking a component's archive: Brightwork's production unpacking
// (libarchive in process, on its worker with its own working folder) beside
// `bsdtar -xf ARCHIVE -C DIR`, in one run, on one file system:
//   * a zip of about 200 MiB (20 files of 10 MiB, text-like, deflated by zip);
//   * a newc cpio.gz of 20,000 small files (1 to 4 KiB) in 200 folders.
// Each side unpacks into a fresh folder per round (made and removed outside
// the timing); the two sides take turns and the median of each counts.
// Prints both times and the ratio bsdtar time / our time (at least 1.0 means
// we are as fast as bsdtar or faster).
//
//   unpack_bench [--dir FOLDER] [--rounds N]   (FOLDER default /var/tmp)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process/Process.h"
#include "plugins/brightwork/core/Unpacker.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Text-like bytes: words of a small alphabet, so deflate has work to do.
std::string TextLike(std::mt19937_64& random, size_t size)
{
    static const char kLetters[] = "etaoinshrdlucmfwypvbgkjqxz     ,.\n";
    std::string out(size, ' ');
    for (size_t i = 0; i < size; i += 8) {
        uint64_t bits = random();
        for (size_t k = 0; k < 8 && i + k < size; ++k, bits >>= 8) {
            out[i + k] = kLetters[(bits & 0xFF) % (sizeof kLetters - 1)];
        }
    }
    return out;
}

bool Run(const std::vector<std::string>& argv, const std::string& what)
{
    const VFTest::RunResult run = VFTest::Run(argv, {.mergeErrors = true});
    if (run.status != 0) {
        std::fprintf(stderr, "unpack_bench: %s failed (%d): %s\n", what.c_str(), run.status, run.out.c_str());
        return false;
    }
    return true;
}

struct Sides {
    std::vector<double> ours;
    std::vector<double> bsdtar;
};

bool Measure(const std::string& archive, const std::string& work, int rounds, Sides& sides)
{
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool oursFirst = round % 2 == 0;
            const bool ours = (side == 0) == oursFirst;
            const std::string dest = work + (ours ? "/ours" : "/bsdtar");
            std::error_code ignored;
            fs::remove_all(dest, ignored);
            fs::create_directories(dest);
            ::sync();
            const Clock::time_point start = Clock::now();
            bool ok = true;
            if (ours) {
                const brightwork::UnpackResult result = brightwork::UnpackArchive(archive, dest);
                ok = result.ok && result.refused.empty();
                if (!ok) std::fprintf(stderr, "unpack_bench: ours failed: %s\n", result.error.c_str());
            } else {
                ok = Run({"bsdtar", "-xf", archive, "-C", dest}, "bsdtar");
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (!ok) return false;
            (ours ? sides.ours : sides.bsdtar).push_back(seconds);
            fs::remove_all(dest, ignored);
        }
    }
    return true;
}

void Report(const char* what, const Sides& sides)
{
    const double ours = Median(sides.ours);
    const double bsdtar = Median(sides.bsdtar);
    std::printf("%-44s ours %7.3f s   bsdtar %7.3f s   bsdtar/ours %.2f\n", what, ours, bsdtar, bsdtar / ours);
}

} // namespace

int main(int argc, char** argv)
{
    std::string base = "/var/tmp";
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            base = argv[++i];
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: unpack_bench [--dir FOLDER] [--rounds N]\n");
            return 2;
        }
    }
    std::string pattern = base + "/unpack-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror(pattern.c_str());
        return 2;
    }
    const std::string work = pattern;
    std::mt19937_64 random(20);

    std::printf("making the archives in %s ...\n", work.c_str());
    std::fflush(stdout);
    fs::create_directories(work + "/big/Driver");
    for (int i = 0; i < 20; ++i) {
        VFTest::WriteFile(work + "/big/Driver/part-" + std::to_string(i) + ".bin", TextLike(random, size_t(10) << 20));
    }
    vf::process::Options inBig;
    inBig.workingDirectory = work + "/big";
    vf::process::Exit zipped;
    int error = 0;
    bool ok = vf::process::Run({"zip", "-q", "-r", work + "/big.zip", "Driver"}, inBig, zipped, error) &&
              zipped.exited && zipped.status == 0;
    if (!ok) std::fprintf(stderr, "unpack_bench: zip failed\n");
    for (int folder = 0; folder < 200 && ok; ++folder) {
        const std::string dir = work + "/small/Folder-" + std::to_string(folder);
        fs::create_directories(dir);
        for (int file = 0; file < 100; ++file) {
            VFTest::WriteFile(dir + "/file-" + std::to_string(file) + ".txt", TextLike(random, 1024 + random() % 3072));
        }
    }
    ok = ok && Run({"bsdtar", "--format", "newc", "-czf", work + "/small.cpio.gz", "-C", work + "/small", "."},
                   "bsdtar (making the cpio.gz)");
    std::error_code ignored;
    fs::remove_all(work + "/big", ignored);
    fs::remove_all(work + "/small", ignored);
    if (!ok) {
        fs::remove_all(work, ignored);
        return 1;
    }
    std::printf("zip: %.1f MiB, cpio.gz: %.1f MiB; %d rounds each, medians:\n",
                static_cast<double>(fs::file_size(work + "/big.zip")) / (1 << 20),
                static_cast<double>(fs::file_size(work + "/small.cpio.gz")) / (1 << 20), rounds);

    Sides zip, cpio;
    ok = Measure(work + "/big.zip", work, rounds, zip) && Measure(work + "/small.cpio.gz", work, rounds, cpio);
    if (ok) {
        Report("zip, 200 MiB in 20 files", zip);
        Report("newc cpio.gz, 20,000 files in 200 folders", cpio);
    }
    fs::remove_all(work, ignored);
    return ok ? 0 : 1;
}

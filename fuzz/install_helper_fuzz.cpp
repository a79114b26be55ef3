// The installer's root helper protocol, on both sides.
//
// Input: the bytes the helper reads on its standard input (package paths,
// each ended by a zero byte; a path longer than the helper keeps is cut),
// also read as the helper's answer lines as the installation layer reads
// them, as what dpkg printed last before it was stopped at the time limit,
// and as a time limit given to the helper.
//
// A request is refused early in exactly one line that starts "refused: ",
// holds no control character and reads back as a refusal; a request let
// through is a plain path in "/tmp/Download" without control characters.
// Escaping loses nothing: it can be undone. An answer line reads as a status
// 0 to 255 only when it is that number written plainly. A timed-out answer
// is one line within the answer limit, whatever dpkg printed, that reads
// back as a time-out with its reason, and quotes a line dpkg printed. A time
// limit is taken only when it is a plain number of seconds, 1 to 600.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/install/Install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string escaped = vf::install::EscapedForLine(input);
    VF_FUZZ_CHECK(!vf::install::HoldsControlCharacter(escaped));
    VF_FUZZ_CHECK(vf::install::UnescapedFromLine(escaped) == input);

    for (size_t from = 0; from < input.size();) {
        const size_t end = std::min(input.find('\0', from), input.size());
        std::string_view path = input.substr(from, end - from);
        from = end + 1;
        const bool cut = path.size() > vf::install::kHelperPathLimit;
        if (cut) path = path.substr(0, vf::install::kHelperPathLimit);
        const std::string refusal = vf::install::EarlyRefusal(path, cut);
        if (refusal.empty()) {
            VF_FUZZ_CHECK(!cut && !vf::install::HoldsControlCharacter(path));
            VF_FUZZ_CHECK(path.substr(0, 14) == "/tmp/Download/");
            VF_FUZZ_CHECK(path.find("/../") == std::string_view::npos && path.find("//") == std::string_view::npos);
            continue;
        }
        VF_FUZZ_CHECK(refusal.rfind("refused: ", 0) == 0);
        VF_FUZZ_CHECK(!vf::install::HoldsControlCharacter(refusal));
        VF_FUZZ_CHECK(refusal.size() <= vf::install::kAnswerLimit);
        std::string why;
        VF_FUZZ_CHECK(vf::install::ReadAnswer(refusal, why) == vf::install::kRefused && !why.empty());
    }

    for (size_t from = 0; from < input.size();) {
        const size_t end = std::min(input.find('\n', from), input.size());
        const std::string_view line = input.substr(from, end - from);
        from = end + 1;
        std::string why;
        const int status = vf::install::ReadAnswer(line, why);
        if (status >= 0) {
            VF_FUZZ_CHECK(status <= 255 && std::to_string(status) == line);
        } else {
            VF_FUZZ_CHECK(status == vf::install::kRefused || status == vf::install::kTimedOut ||
                          status == vf::install::kNoAnswer);
        }
    }

    const std::string last = vf::install::LastLine(input);
    VF_FUZZ_CHECK(!vf::install::HoldsControlCharacter(last) && last.size() <= 4 * 200 + 3);
    if (!last.empty()) {
        const bool cut = last.size() >= 3 && last.compare(last.size() - 3, 3, "...") == 0;
        VF_FUZZ_CHECK(input.find(vf::install::UnescapedFromLine(last)) != std::string_view::npos ||
                      (cut && input.find(vf::install::UnescapedFromLine(
                                  std::string_view(last).substr(0, last.size() - 3))) != std::string_view::npos));
    }
    const std::chrono::seconds limit(size > 0 ? 1 + data[0] % 600 : 600);
    const std::string timedOut = vf::install::TimedOutLine(limit, input);
    VF_FUZZ_CHECK(!vf::install::HoldsControlCharacter(timedOut) && timedOut.size() <= vf::install::kAnswerLimit);
    std::string why;
    VF_FUZZ_CHECK(vf::install::ReadAnswer(timedOut, why) == vf::install::kTimedOut &&
                  why == vf::install::TimedOutReason(limit, input));

    std::chrono::seconds given(0);
    if (vf::install::ReadTimeLimit(input, given)) {
        VF_FUZZ_CHECK(given.count() >= 1 && given <= vf::install::kPackageTimeLimit &&
                      std::to_string(given.count()) == input);
    } else {
        VF_FUZZ_CHECK(given.count() == 0);
    }
    return 0;
}

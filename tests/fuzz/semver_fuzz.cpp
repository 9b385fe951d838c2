// SemVer 2.0.0: parse; a parsed version prints to text that parses to an equal version, and
// precedence is a consistent order.

#include "fuzz_input.h"
#include "platform/semver/semver.h"

#include <cstdlib>

using platform::semver::Version;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = velmora::fuzz::fields(velmora::fuzz::as_text(data, size), 2);
    auto a = Version::parse(parts[0]);
    auto b = Version::parse(parts[1]);
    if (a) {
        auto again = Version::parse(a->to_string());
        if (!again || again->to_string() != a->to_string() || *again != *a) {
            std::abort();
        }
    }
    if (a && b) {
        const auto ab = *a <=> *b;
        const auto ba = *b <=> *a;
        if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) {
            std::abort();
        }
    }
    return 0;
}

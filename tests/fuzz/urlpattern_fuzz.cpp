// URL Pattern: a constructor string compiled, then tested against a URL. Input: the pattern,
// a NUL byte, the URL.

#include "fuzz_input.h"
#include "platform/urlpattern/urlpattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = velmora::fuzz::fields(velmora::fuzz::as_text(data, size), 2);
    (void)platform::urlpattern::parse_constructor_string(parts[0]);
    auto pattern = platform::urlpattern::UrlPattern::compile(std::string_view(parts[0]));
    if (!pattern) {
        return 0;
    }
    (void)pattern->test(parts[1]);
    // The normalised pattern strings compile again as components.
    platform::urlpattern::UrlPatternInit init;
    init.protocol = pattern->protocol();
    init.username = pattern->username();
    init.password = pattern->password();
    init.hostname = pattern->hostname();
    init.port = pattern->port();
    init.pathname = pattern->pathname();
    init.search = pattern->search();
    init.hash = pattern->hash();
    if (auto again = platform::urlpattern::UrlPattern::compile(init)) {
        (void)again->test(parts[1]);
    }
    return 0;
}

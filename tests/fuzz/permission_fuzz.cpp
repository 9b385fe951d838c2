// The bridge's permission decision over the compiled-in table: command key, window label,
// webview label and page URL (NUL-separated) judged as the runtime judges them. Also compiles
// the input as a remote origin pattern and as a label glob.

#include "config/permissions.h"
#include "fuzz_input.h"
#include "platform/shell/acl.h"

#include <cstdlib>

namespace acl = platform::shell::acl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const acl::Authority authority = [] {
        auto table = config::make_permission_table("velmora.example", "velmora.example.net");
        if (!table) {
            std::abort();
        }
        return acl::Authority(std::move(*table));
    }();
    static const auto frontend = *platform::url::Url::parse("https://velmora.example/");

    const auto text = velmora::fuzz::as_text(data, size);
    const auto parts = velmora::fuzz::fields(text, 4);
    if (auto page = platform::url::Url::parse(parts[3])) {
        const auto origin = acl::classify_origin(*page, frontend);
        auto decision = authority.resolve(parts[0], parts[1], parts[2], origin);
        if (!decision && decision.error().message != acl::refusal_text(parts[0])) {
            std::abort(); // every refusal carries the one refusal text
        }
    }
    (void)acl::compile_remote(text);
    if (auto glob = acl::Glob::compile(parts[0])) {
        (void)glob->matches(parts[1]);
    }
    return 0;
}

#include "saved_password/saved_password.h"

#include "config/build_settings.h"
#include "platform/base/fatal.h"
#include "platform/url/url.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

namespace velmora::saved_password {

namespace {

platform::url::Url web_url() {
    const std::string text = "https://" + std::string(config::web_host);
    auto url = platform::url::Url::parse(text);
    if (!url)
        platform::fatal_stop("the built-in web address " + text +
                             " does not parse: " + url.error().message);
    return *url;
}

constexpr std::array<std::string_view, 3> marks = {"@ORIGIN@", "@USER@", "@PASSWORD@"};

// The template cut at its marks, once: pieces[i] comes before the value of slot[i], the last
// piece after all of them. Cutting first and joining after means a value that happens to hold a
// mark's text is never taken for one.
struct Template {
    std::vector<std::string_view> pieces;
    std::vector<std::size_t> slots;
};

Template cut_template() {
    std::vector<std::pair<std::size_t, std::size_t>> found; // position, mark
    for (std::size_t mark = 0; mark < marks.size(); ++mark) {
        const auto first = PASSWORD_FILL_SCRIPT.find(marks[mark]);
        if (first == std::string_view::npos ||
            PASSWORD_FILL_SCRIPT.find(marks[mark], first + 1) != std::string_view::npos)
            platform::fatal_stop("the fill script must hold " + std::string(marks[mark]) +
                                 " exactly once");
        found.emplace_back(first, mark);
    }
    std::sort(found.begin(), found.end());
    Template cut;
    std::size_t from = 0;
    for (auto [position, mark] : found) {
        cut.pieces.push_back(PASSWORD_FILL_SCRIPT.substr(from, position - from));
        cut.slots.push_back(mark);
        from = position + marks[mark].size();
    }
    cut.pieces.push_back(PASSWORD_FILL_SCRIPT.substr(from));
    return cut;
}

} // namespace

std::string web_origin() {
    const auto url = web_url();
    std::string origin = url.scheme() + "://" + url.host();
    if (url.port())
        origin += ":" + std::to_string(*url.port());
    return origin;
}

std::string web_host_name() {
    return web_url().host();
}

platform::Result<std::string> json_string_literal(std::string_view text) {
    std::string json;
    try {
        // ensure_ascii: U+2028 and U+2029 (line ends to older script parsers) and every other
        // character outside ASCII become \u escapes.
        json = nlohmann::json(std::string(text))
                   .dump(-1, ' ', true, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return platform::fail(platform::ErrorCode::InvalidInput, "the text is not UTF-8");
    }
    // "<", ">" and "&" only ever appear inside the string here; escaped, no "</script>" or "<!--"
    // can end an enclosing script element.
    std::string literal;
    literal.reserve(json.size());
    for (char c : json) {
        switch (c) {
        case '<':
            literal += "\\u003c";
            break;
        case '>':
            literal += "\\u003e";
            break;
        case '&':
            literal += "\\u0026";
            break;
        default:
            literal += c;
        }
    }
    platform::credentials::wipe(json);
    return literal;
}

platform::Result<std::string> fill_script(std::string_view user, std::string_view password) {
    static const Template cut = cut_template();
    std::array<std::string, marks.size()> values;
    const std::string origin = web_origin();
    const std::array<std::string_view, marks.size()> texts = {origin, user, password};
    for (std::size_t i = 0; i < marks.size(); ++i) {
        auto literal = json_string_literal(texts[i]);
        if (!literal) {
            for (auto& value : values)
                platform::credentials::wipe(value);
            return tl::unexpected(literal.error());
        }
        values[i] = std::move(*literal);
    }
    std::string script;
    for (std::size_t i = 0; i < cut.slots.size(); ++i) {
        script += cut.pieces[i];
        script += values[cut.slots[i]];
    }
    script += cut.pieces.back();
    for (auto& value : values)
        platform::credentials::wipe(value);
    return script;
}

} // namespace velmora::saved_password

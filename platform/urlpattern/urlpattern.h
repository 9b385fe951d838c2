#pragma once

// URL Pattern matching by the WHATWG URL Pattern Standard: constructor-string parsing,
// component compilation to regular expressions, and testing a URL against the pattern.
// A compiled pattern is immutable and safe to use from any thread.

#include "platform/base/result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::urlpattern {

// The components of a pattern as the constructor string (or an init dictionary) gives them;
// nothing means the component was not given.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;
};

// Parses a constructor string into its components (the "parse a constructor string"
// algorithm), without compiling them.
[[nodiscard]] Result<UrlPatternInit> parse_constructor_string(std::string_view input);

class UrlPattern {
  public:
    // Compiles an init dictionary ("create a URL pattern"); components left unset are "*".
    [[nodiscard]] static Result<UrlPattern> compile(const UrlPatternInit& init);
    // Shorthand: parse_constructor_string, then compile.
    [[nodiscard]] static Result<UrlPattern> compile(std::string_view constructor_string);

    // Tests a URL's full text against the pattern. An error while testing (an input that
    // does not parse as a URL) is reported as an error, not a match.
    [[nodiscard]] Result<bool> test(std::string_view url) const;

    // The pattern strings of the compiled components ("https", "*", ...).
    std::string protocol() const;
    std::string username() const;
    std::string password() const;
    std::string hostname() const;
    std::string port() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;

    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    ~UrlPattern();

  private:
    struct Components;
    explicit UrlPattern(std::shared_ptr<const Components>);
    std::shared_ptr<const Components> m_components;
};

} // namespace platform::urlpattern

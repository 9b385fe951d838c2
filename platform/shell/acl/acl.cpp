/*
 * Decides one command call from a read-only PermissionTable. Denials are checked first and judged
 * by origin alone. Then non-plugin commands from local pages may pass at once when app commands
 * are unguarded. Otherwise the call needs allowances that match both the origin and a window or
 * webview label glob. The file also compiles remote origin patterns with wide defaults, and splits
 * pages into local and remote by comparing their origin with the front-end location.
 */
#include "platform/shell/acl.h"

#include <algorithm>
#include <utility>

namespace platform::shell::acl {

namespace {

// Keys with this prefix never take resolve's unguarded shortcut.
constexpr std::string_view plugin_prefix = "plugin:";

Error refusal(std::string_view command_key) {
    return Error{ErrorCode::Refused, refusal_text(command_key)};
}

// Labels play no part here: a local grant matches only local origins, and a remote grant only
// remote origins whose URL its pattern accepts.
bool context_matches(const CommandGrant& grant, const Origin& origin) {
    if (std::holds_alternative<LocalContext>(grant.context)) {
        return origin.kind == Origin::Kind::Local;
    }
    if (origin.kind != Origin::Kind::Remote) {
        return false;
    }
    // A URL the pattern cannot even test (it does not parse) is no match.
    auto matched = std::get<RemoteContext>(grant.context).pattern.test(origin.url);
    return matched && *matched;
}

bool labels_match(const CommandGrant& grant, std::string_view window_label,
                  std::string_view webview_label) {
    const auto any = [](const std::vector<Glob>& globs, std::string_view label) {
        return std::any_of(globs.begin(), globs.end(),
                           [label](const Glob& glob) { return glob.matches(label); });
    };
    // Either label is enough, so a grant whose two glob lists are both empty matches no caller.
    return any(grant.webviews, webview_label) || any(grant.windows, window_label);
}

} // namespace

std::string refusal_text(std::string_view command_key) {
    return "Command " + std::string(command_key) + " not allowed by ACL";
}

Result<RemoteContext> compile_remote(std::string_view source) {
    const auto failed = [source](const std::string& why) {
        return fail(ErrorCode::InvalidInput,
                    "Remote origin \"" + std::string(source) + "\": " + why);
    };
    auto init = urlpattern::parse_constructor_string(source);
    if (!init) {
        return failed(init.error().message);
    }
    // Without a protocol the text would be read as a path on any origin.
    if (!init->protocol) {
        return failed("a remote origin pattern must give a protocol");
    }
    if (!init->search || init->search->empty()) {
        init->search = "*";
    }
    if (!init->hash || init->hash->empty()) {
        init->hash = "*";
    }
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") {
        init->pathname = "*";
    }
    auto pattern = urlpattern::UrlPattern::compile(*init);
    if (!pattern) {
        return failed(pattern.error().message);
    }
    return RemoteContext{std::string(source), std::move(*pattern)};
}

Origin classify_origin(const url::Url& page, const url::Url& frontend_location) {
    return page.same_origin(frontend_location) ? Origin::local(page.href())
                                               : Origin::remote(page.href());
}

Authority::Authority(PermissionTable table) : m_table(std::move(table)) {}

Result<std::vector<const CommandGrant*>> Authority::resolve(std::string_view command_key,
                                                            std::string_view window_label,
                                                            std::string_view webview_label,
                                                            const Origin& origin) const {
    // The maps are keyed by std::string with the default comparator, so find needs a std::string,
    // not the view.
    const std::string key(command_key);

    // A denial for the origin wins over every allowance.
    if (auto denied = m_table.denied_commands.find(key); denied != m_table.denied_commands.end()) {
        for (const auto& grant : denied->second) {
            if (context_matches(grant, origin)) {
                return tl::unexpected(refusal(command_key));
            }
        }
    }

    if (!command_key.starts_with(plugin_prefix) && origin.kind == Origin::Kind::Local &&
        !m_table.app_commands_guarded) {
        // An empty grant list is a success, not a refusal; callers must tell the two apart by the
        // result, not by the size.
        return std::vector<const CommandGrant*>{};
    }

    std::vector<const CommandGrant*> matched;
    if (auto allowed = m_table.allowed_commands.find(key);
        allowed != m_table.allowed_commands.end()) {
        for (const auto& grant : allowed->second) {
            if (context_matches(grant, origin) &&
                labels_match(grant, window_label, webview_label)) {
                // These pointers lead into m_table and stay valid only while this Authority lives.
                matched.push_back(&grant);
            }
        }
    }
    // A key with no allowed entry and a key whose grants all fail give the same refusal.
    if (matched.empty()) {
        return tl::unexpected(refusal(command_key));
    }
    return matched;
}

} // namespace platform::shell::acl

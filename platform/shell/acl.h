#pragma once

// The permission table that guards the command bridge, and the authority that decides each
// page call from it. The table is plain data built once before the event loop starts; after
// that it is only read, so an Authority may be used from any thread.

#include "platform/base/result.h"
#include "platform/url/url.h"
#include "platform/urlpattern/urlpattern.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::shell::acl {

// A scope value: null, boolean, number, text, list or key-ordered map.
using ScopeItem = nlohmann::json;

struct PermissionRecord {
    std::optional<std::uint64_t> version;
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<ScopeItem>> allowed_scope;
    std::optional<std::vector<ScopeItem>> denied_scope;
    std::optional<std::vector<std::string>> platforms;
};

struct PermissionSetRecord {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionSetRecord> default_set;
    std::map<std::string, PermissionRecord> permissions;
    std::map<std::string, PermissionSetRecord> permission_sets;
    std::optional<nlohmann::json> global_scope_schema;
};

struct Scope {
    std::vector<ScopeItem> allow;
    std::vector<ScopeItem> deny;
};

// A glob over window and webview labels: '*' any run of characters, '?' one character,
// '[...]' a class; the whole label must match.
class Glob {
  public:
    [[nodiscard]] static Result<Glob> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& source() const { return m_source; }

  private:
    std::string m_source;
};

struct LocalContext {};

// A remote grant: the pattern's source text and the pattern compiled from it.
struct RemoteContext {
    std::string source;
    urlpattern::UrlPattern pattern;
};

// Compiles a remote origin pattern: search and hash default to "*", and a pathname that is
// absent, empty or "/" becomes "*", so the pattern admits any path, query and fragment.
[[nodiscard]] Result<RemoteContext> compile_remote(std::string_view source);

struct CommandGrant {
    std::variant<LocalContext, RemoteContext> context;
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
    std::optional<std::uint64_t> scope_id;
};

struct PermissionTable {
    std::map<std::string, PermissionManifest> manifests;
    std::map<std::string, std::vector<CommandGrant>> allowed_commands;
    std::map<std::string, std::vector<CommandGrant>> denied_commands;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;
    bool app_commands_guarded = true;
};

// Where the calling page comes from, as the command bridge judges it.
struct Origin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Remote;
    std::string url; // the page's full URL (kept for both kinds, judged only for Remote)

    static Origin local(std::string url = {}) { return {Kind::Local, std::move(url)}; }
    static Origin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

// The text a refused call is answered with: "Command {key} not allowed by ACL".
std::string refusal_text(std::string_view command_key);

// A page is local when it has the same scheme, host and port as the front-end location.
Origin classify_origin(const url::Url& page, const url::Url& frontend_location);

class Authority {
  public:
    explicit Authority(PermissionTable table);

    // Decides one call by its command key (compared byte for byte), the calling window's
    // label, the calling webview's label and the page's origin. Refusal: an error with code
    // Refused and the text "Command {key} not allowed by ACL". Allowance: the grants that
    // matched, pointing into this authority's table.
    [[nodiscard]] Result<std::vector<const CommandGrant*>> resolve(std::string_view command_key,
                                                                   std::string_view window_label,
                                                                   std::string_view webview_label,
                                                                   const Origin& origin) const;

    const PermissionTable& table() const { return m_table; }

  private:
    PermissionTable m_table;
};

} // namespace platform::shell::acl

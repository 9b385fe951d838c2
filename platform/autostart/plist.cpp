#include "platform/autostart/autostart.h"
#include "platform/autostart/text_check.h"

namespace platform::autostart {

namespace {

// XML 1.0 can carry TAB, LF and CR among the C0 controls, and no U+FFFE or U+FFFF; character
// references do not help, since they must name an allowed character too.
std::optional<std::string> refused_by_xml(std::uint32_t code) {
    if (code < 0x20 && code != '\t' && code != '\n' && code != '\r')
        return "the control character " + detail::code_point_name(code);
    if (code == 0xFFFE || code == 0xFFFF)
        return "the noncharacter " + detail::code_point_name(code);
    return std::nullopt;
}

// Character data: '&' and '<' must be escaped, and '>' too wherever it could close "]]>";
// escaping every '>' keeps the rule simple. Quotes need no escaping outside attributes. A
// parser turns a literal CR into LF, so CR goes as a reference to read back as itself.
void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

Result<std::string> plist_text(std::string_view label,
                               const std::vector<std::string>& program_arguments) {
    auto check = [](std::string_view what, std::string_view value) -> Result<void> {
        if (auto problem = detail::find_unrepresentable(value, refused_by_xml))
            return fail(ErrorCode::InvalidInput, std::string(what) +
                                                     " cannot be written in a property list: "
                                                     "it holds " +
                                                     *problem);
        return {};
    };
    if (auto r = check("the label", label); !r)
        return tl::unexpected(r.error());
    for (std::size_t i = 0; i < program_arguments.size(); ++i)
        if (auto r = check(i == 0 ? "the executable's path" : "a program argument",
                           program_arguments[i]);
            !r)
            return tl::unexpected(r.error());

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    out += "<plist version=\"1.0\">\n";
    out += "  <dict>\n";
    out += "  <key>Label</key>\n";
    out += "  <string>";
    append_escaped(out, label);
    out += "</string>\n";
    out += "  <key>AssociatedBundleIdentifiers</key>\n";
    out += "  <array></array>\n";
    out += "  <key>ProgramArguments</key>\n";
    out += "  <array>";
    for (const auto& argument : program_arguments) {
        out += "<string>";
        append_escaped(out, argument);
        out += "</string>";
    }
    out += "</array>\n";
    out += "  <key>RunAtLoad</key>\n";
    out += "  <true/>\n";
    out += "  </dict>\n";
    out += "</plist>";
    return out;
}

} // namespace platform::autostart

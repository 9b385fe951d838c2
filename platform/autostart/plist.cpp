#include "platform/autostart/autostart.h"

namespace platform::autostart {

namespace {

// Character data: '&' and '<' must be escaped, and '>' too wherever it could close "]]>";
// escaping every '>' keeps the rule simple. Quotes need no escaping outside attributes.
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
        default:
            out += c;
        }
    }
}

} // namespace

std::string plist_text(std::string_view label, const std::vector<std::string>& program_arguments) {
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

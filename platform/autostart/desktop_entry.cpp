#include "platform/autostart/autostart.h"
#include "platform/autostart/file_write.h"
#include "platform/autostart/text_check.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace platform::autostart {

namespace {

// String values may hold no ASCII control character; TAB, LF and CR have escapes of their own.
std::optional<std::string> refused_by_desktop_entry(std::uint32_t code) {
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0x7F)
        return "the control character " + detail::code_point_name(code);
    return std::nullopt;
}

// The characters that make an argument of Exec need quotes.
bool is_reserved(char c) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    return reserved.find(c) != std::string_view::npos;
}

// One argument of Exec as its quoting rules want it: quoted when it holds a reserved
// character (or is empty), with '"', '`', '$' and '\' escaped inside the quotes, and every '%'
// doubled so that it is no field code.
std::string exec_argument(std::string_view argument) {
    const bool quote =
        argument.empty() || std::any_of(argument.begin(), argument.end(), is_reserved);
    std::string out;
    if (quote)
        out += '"';
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

// A value of type string: its escapes are undone before anything else reads it (so a literal
// backslash in a quoted argument of Exec takes four in the file).
std::string string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    // A leading blank would be taken for space around the '='.
    if (!out.empty() && out.front() == ' ')
        out.replace(0, 1, "\\s");
    return out;
}

} // namespace

Result<std::string> desktop_entry_text(std::string_view name,
                                       const std::vector<std::string>& program_arguments) {
    auto check = [](std::string_view what, std::string_view value) -> Result<void> {
        if (auto problem = detail::find_unrepresentable(value, refused_by_desktop_entry))
            return fail(ErrorCode::InvalidInput, std::string(what) +
                                                     " cannot be written in an autostart entry: "
                                                     "it holds " +
                                                     *problem);
        return {};
    };
    if (auto r = check("the name", name); !r)
        return tl::unexpected(r.error());
    if (program_arguments.empty())
        return fail(ErrorCode::InvalidInput, "an autostart entry needs a program to start");
    for (std::size_t i = 0; i < program_arguments.size(); ++i)
        if (auto r = check(i == 0 ? "the executable's path" : "a program argument",
                           program_arguments[i]);
            !r)
            return tl::unexpected(r.error());
    // The format reserves '=' in the program's name, whatever the quoting.
    if (program_arguments.front().find('=') != std::string::npos)
        return fail(ErrorCode::InvalidInput, "the executable's path cannot be written in an "
                                             "autostart entry: it holds an equals sign");

    std::string exec;
    for (const auto& argument : program_arguments) {
        if (!exec.empty())
            exec += ' ';
        exec += exec_argument(argument);
    }
    std::string out;
    out += "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=" + string_value(name) + "\n";
    out += "Exec=" + string_value(exec) + "\n";
    out += "Terminal=false\n";
    return out;
}

std::optional<std::string> config_home() {
    // Relative values are invalid by the base-directory rules and are ignored.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/')
        return std::string(value);
    auto home = home_directory();
    if (!home)
        return std::nullopt;
    return *home + "/.config";
}

XdgAutostartEntry::XdgAutostartEntry(std::string app_name, std::optional<std::string> config_home,
                                     std::string executable,
                                     std::vector<std::string> extra_arguments)
    : m_app_name(std::move(app_name)), m_config_home(std::move(config_home)),
      m_executable(std::move(executable)), m_extra_arguments(std::move(extra_arguments)) {}

Result<std::string> XdgAutostartEntry::file_path() const {
    if (!m_config_home)
        return fail(ErrorCode::NotFound, "launch at login: no configuration folder");
    return *m_config_home + "/autostart/" + m_app_name + ".desktop";
}

Result<std::string> XdgAutostartEntry::text() const {
    std::vector<std::string> arguments{m_executable};
    arguments.insert(arguments.end(), m_extra_arguments.begin(), m_extra_arguments.end());
    auto text = desktop_entry_text(m_app_name, arguments);
    if (!text)
        return fail(text.error().code, "launch at login: " + text.error().message);
    return text;
}

Result<bool> XdgAutostartEntry::exists() const {
    return file_path().map([](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    });
}

Result<void> XdgAutostartEntry::write() const {
    if (auto r = detail::check_executable(m_executable); !r)
        return r;
    auto text = this->text();
    if (!text)
        return tl::unexpected(text.error());
    auto path = file_path();
    if (!path)
        return tl::unexpected(path.error());
    // The base-directory rules: create what is missing with 0700.
    for (const auto& folder : {*m_config_home, *m_config_home + "/autostart"}) {
        if (auto r = detail::make_folder(folder, 0700); !r)
            return r;
    }
    return detail::replace_file(*path, *text);
}

Result<void> XdgAutostartEntry::remove() const {
    auto path = file_path();
    if (!path)
        return tl::unexpected(path.error());
    return detail::remove_file(*path);
}

} // namespace platform::autostart

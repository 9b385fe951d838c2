#include "platform/autostart/autostart.h"
#include "platform/autostart/file_write.h"
#include "platform/autostart/text_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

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

// A value of type string with its escapes undone; nullopt for an escape the format does not
// have (GLib then refuses the whole value).
std::optional<std::string> unescape_string_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Appends one character of an argument of Exec, undoing "%%"; nullopt at any other field
// code, whose expansion at login this reader does not follow.
bool take_exec_character(std::string_view exec, std::size_t& i, std::string& argument) {
    if (exec[i] == '%') {
        if (i + 1 >= exec.size() || exec[i + 1] != '%')
            return false;
        ++i;
    }
    argument += exec[i];
    return true;
}

// The arguments of an Exec value (its string escapes already undone), by the quoting rules
// the writer above follows. Anything those rules leave undefined (a reserved character
// outside quotes, an unknown escape inside them, text glued to a closing quote) is nullopt:
// sessions differ there, so such a line is not taken to start anything in particular.
std::optional<std::vector<std::string>> split_exec(std::string_view exec) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (exec[i] == '"') {
            for (++i;; ++i) {
                if (i >= exec.size())
                    return std::nullopt;
                const char c = exec[i];
                if (c == '"')
                    break;
                if (c == '`' || c == '$')
                    return std::nullopt;
                if (c == '\\') {
                    if (++i >= exec.size())
                        return std::nullopt;
                    const char escaped = exec[i];
                    if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\')
                        return std::nullopt;
                    argument += escaped;
                } else if (!take_exec_character(exec, i, argument)) {
                    return std::nullopt;
                }
            }
            ++i; // the closing quote
            if (i < exec.size() && exec[i] != ' ')
                return std::nullopt;
        } else {
            for (; i < exec.size() && exec[i] != ' '; ++i) {
                if (is_reserved(exec[i]) || !take_exec_character(exec, i, argument))
                    return std::nullopt;
            }
        }
        arguments.push_back(std::move(argument));
    }
    if (arguments.empty())
        return std::nullopt;
    return arguments;
}

} // namespace

std::optional<std::vector<std::string>> desktop_entry_program(std::string_view text) {
    if (text.size() > max_desktop_entry_size)
        return std::nullopt;
    constexpr std::string_view main_group = "Desktop Entry";
    // Keys that decide whether and what a session starts. A second copy of any of them, or of
    // the group, is ambiguous (readers differ in which one wins), and so is a key outside it.
    constexpr std::string_view keys[] = {
        "Type",       "Exec",      "Hidden",          "TryExec",
        "OnlyShowIn", "NotShowIn", "DBusActivatable", "X-GNOME-Autostart-enabled"};
    std::optional<std::string> values[std::size(keys)];
    std::optional<std::string> group;
    bool seen_main_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return std::nullopt;
            group = std::string(line.substr(1, line.size() - 2));
            // The main group comes first, and once.
            if (!seen_main_group && *group != main_group)
                return std::nullopt;
            if (seen_main_group && *group == main_group)
                return std::nullopt;
            seen_main_group = true;
            continue;
        }
        const auto equals = line.find('=');
        if (!group || equals == std::string_view::npos)
            return std::nullopt;
        if (*group != main_group)
            continue;
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        for (std::size_t k = 0; k < std::size(keys); ++k) {
            if (key != keys[k])
                continue;
            if (values[k])
                return std::nullopt;
            auto unescaped = unescape_string_value(value);
            if (!unescaped)
                return std::nullopt;
            values[k] = std::move(*unescaped);
        }
    }
    const auto& [type, exec, hidden, try_exec, only_show_in, not_show_in, dbus_activatable,
                 gnome_enabled] = values;
    if (type != "Application" || !exec)
        return std::nullopt;
    // Entries a session skips, or may skip, or starts some other way than by Exec.
    if ((hidden && hidden != "false") || (gnome_enabled && gnome_enabled != "true") ||
        (dbus_activatable && dbus_activatable != "false") || try_exec || only_show_in ||
        not_show_in)
        return std::nullopt;
    return split_exec(*exec);
}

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

namespace {

// The file's text, or nullopt when it cannot be read or is larger than an entry can be.
std::optional<std::string> read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    bool complete = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > max_desktop_entry_size)
            break;
    }
    ::close(fd);
    if (!complete)
        return std::nullopt;
    return text;
}

// Whether `path` names the file `executable` names (through links too).
bool is_same_file(const std::string& path, const std::string& executable) {
    if (path == executable)
        return true;
    struct stat a {};
    struct stat b {};
    return ::stat(path.c_str(), &a) == 0 && ::stat(executable.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool XdgAutostartEntry::starts_executable() const {
    auto path = file_path();
    if (!path)
        return false;
    auto text = read_small_file(*path);
    if (!text)
        return false;
    auto program = desktop_entry_program(*text);
    // A program without a path is looked up in the session's PATH, which is not ours to know.
    if (!program || program->front().empty() || program->front().front() != '/' ||
        !is_same_file(program->front(), m_executable))
        return false;
    return std::all_of(
        m_extra_arguments.begin(), m_extra_arguments.end(), [&](const std::string& wanted) {
            return std::find(program->begin() + 1, program->end(), wanted) != program->end();
        });
}

Result<void> XdgAutostartEntry::ensure() const {
    if (starts_executable())
        return {};
    return write();
}

Result<void> XdgAutostartEntry::remove() const {
    auto path = file_path();
    if (!path)
        return tl::unexpected(path.error());
    return detail::remove_file(*path);
}

} // namespace platform::autostart

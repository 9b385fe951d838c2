#include "platform/shell/gtk/download_path.h"

namespace platform::shell::gtk {

namespace {

std::string safe_file_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    if (suggested.empty() || suggested == "." || suggested == "..")
        return "download";
    return std::string(suggested);
}

std::string join(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

} // namespace

std::string propose_download_path(const std::string& directory, std::string_view suggested_name,
                                  const std::function<bool(const std::string& path)>& exists) {
    const std::string name = safe_file_name(suggested_name);
    std::string path = join(directory, name);
    if (!exists(path))
        return path;

    const auto dot = name.find('.');
    const std::string stem = name.substr(0, dot);
    const std::string rest = dot == std::string::npos ? std::string() : name.substr(dot);
    for (unsigned long number = 1;; ++number) {
        path = join(directory, stem + " (" + std::to_string(number) + ")" + rest);
        if (!exists(path))
            return path;
    }
}

} // namespace platform::shell::gtk

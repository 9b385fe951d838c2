/*
 * Serves embedded assets: files are found by path in one map, and a page's policy hashes are the
 * global hashes followed by that page's own.
 */
#include "platform/shell/context.h"

namespace platform::shell {

std::optional<std::span<const std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
    // The std::less<> comparator lets a string_view find its entry without building a std::string.
    if (auto it = m_files.find(path); it != m_files.end())
        return it->second;
    return std::nullopt;
}

std::vector<std::string> EmbeddedAssets::list() const {
    std::vector<std::string> paths;
    // The map keeps paths sorted, so the list comes back in name order.
    for (const auto& [path, bytes] : m_files)
        paths.push_back(path);
    return paths;
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view path) const {
    // Global hashes come first; a path with no entry of its own gets only these.
    std::vector<std::string> hashes = m_global_hashes;
    if (auto it = m_page_hashes.find(path); it != m_page_hashes.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
}

} // namespace platform::shell

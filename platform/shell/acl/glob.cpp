#include "platform/shell/acl.h"

// Label globs: '*' matches any run of characters (the empty one too), '?' exactly one, and
// "[...]" one character of a class: single characters and ranges ("a-z"), negated by a leading
// '!', with a ']' right after the opening '[' (or "[!") taken literally. There is no escape
// character. Labels are ASCII, so characters are bytes.

namespace platform::shell::acl {

namespace {

// The index just past the class that opens at `open`, or npos when it is never closed.
std::size_t class_end(std::string_view pattern, std::size_t open) {
    std::size_t i = open + 1;
    if (i < pattern.size() && pattern[i] == '!') {
        ++i;
    }
    if (i < pattern.size() && pattern[i] == ']') {
        ++i;
    }
    while (i < pattern.size() && pattern[i] != ']') {
        ++i;
    }
    return i < pattern.size() ? i + 1 : std::string_view::npos;
}

// `body` is the class without its brackets.
bool class_matches(std::string_view body, char c) {
    const bool negated = body.starts_with('!');
    if (negated) {
        body.remove_prefix(1);
    }
    bool matched = false;
    for (std::size_t i = 0; i < body.size();) {
        if (i + 2 < body.size() && body[i + 1] == '-') {
            matched = matched || (body[i] <= c && c <= body[i + 2]);
            i += 3;
        } else {
            matched = matched || body[i] == c;
            ++i;
        }
    }
    return matched != negated;
}

} // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '[') {
            continue;
        }
        const auto end = class_end(pattern, i);
        if (end == std::string_view::npos) {
            return fail(ErrorCode::InvalidInput, "Invalid glob pattern \"" + std::string(pattern) +
                                                     "\": unterminated '[' at position " +
                                                     std::to_string(i));
        }
        i = end - 1;
    }
    Glob glob;
    glob.m_source = std::string(pattern);
    return glob;
}

bool Glob::matches(std::string_view label) const {
    const std::string_view pattern = m_source;
    std::size_t p = 0;
    std::size_t s = 0;
    // Where to resume after the last '*': its pattern position and the label position it
    // has swallowed up to. Moving only these forward keeps matching linear in practice.
    std::size_t star_p = std::string_view::npos;
    std::size_t star_s = 0;
    while (s < label.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                while (p < pattern.size() && pattern[p] == '*') {
                    ++p;
                }
                star_p = p;
                star_s = s;
                continue;
            }
            if (c == '?') {
                ++p;
                ++s;
                continue;
            }
            if (c == '[') {
                const auto end = class_end(pattern, p);
                if (class_matches(pattern.substr(p + 1, end - p - 2), label[s])) {
                    p = end;
                    ++s;
                    continue;
                }
            } else if (c == label[s]) {
                ++p;
                ++s;
                continue;
            }
        }
        if (star_p == std::string_view::npos) {
            return false;
        }
        p = star_p;
        s = ++star_s;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace platform::shell::acl

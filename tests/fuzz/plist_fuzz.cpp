// The launch-agent plist writer: the label and program arguments (NUL-separated) written out,
// then read back with libxml2. Text that XML can hold must come back exactly.

#include "fuzz_input.h"
#include "platform/autostart/autostart.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// Decodes one UTF-8 code point strictly; 0 marks a malformed sequence.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) {
        return lead;
    }
    const std::size_t length = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 9;
    if (length > 3 || lead > 0xF4 || i + length > s.size()) {
        return 0;
    }
    char32_t cp = lead & (0x3F >> length);
    for (std::size_t k = 0; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(s[i++]);
        if ((byte & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (byte & 0x3F);
    }
    const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return cp;
}

// The writer returns the text, or, where it refuses what XML cannot hold, a Result of it; the
// refusing form also writes CR as a character reference. Both are read here, so that the
// target builds against either.
using WriterResult = decltype(platform::autostart::plist_text("", {}));
constexpr bool writer_refuses = !std::is_same_v<WriterResult, std::string>;

template <class Written> std::optional<std::string> written_text(Written result) {
    if constexpr (!std::is_same_v<Written, std::string>) {
        if (!result) {
            return std::nullopt;
        }
        return std::move(*result);
    } else {
        return result;
    }
}

// Whether XML 1.0 can hold the text as character data (its Char production) in a form that
// reads back unchanged.
bool xml_can_hold(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_code_point(s, i);
        const bool is_char = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        // A writer that cannot refuse also writes CR as is, which reads back as LF.
        if (!is_char || (cp == 0xD && !writer_refuses)) {
            return false;
        }
    }
    return true;
}

std::string text_of(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return out;
}

xmlNode* next_element(xmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE) {
        node = node->next;
    }
    return node;
}

bool is_named(xmlNode* node, const char* name) {
    return node && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = velmora::fuzz::fields(velmora::fuzz::as_text(data, size), 8);
    while (parts.size() > 1 && parts.back().empty()) {
        parts.pop_back();
    }
    const std::string label = parts[0];
    const std::vector<std::string> arguments(parts.begin() + 1, parts.end());
    const auto text = written_text(platform::autostart::plist_text(label, arguments));

    bool representable = true;
    for (const auto& part : parts) {
        representable = representable && xml_can_hold(part);
    }
    if (writer_refuses && representable != text.has_value()) {
        std::abort(); // refused what XML can hold, or wrote what it cannot
    }
    if (!representable || !text) {
        return 0;
    }
    // No network, no external DTD, no entity expansion: the text alone must be well-formed.
    XmlDoc doc(xmlReadMemory(text->data(), static_cast<int>(text->size()), "Velmora.plist", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        std::abort();
    }
    xmlNode* plist = xmlDocGetRootElement(doc.get());
    xmlNode* dict = next_element(plist ? plist->children : nullptr);
    if (!is_named(plist, "plist") || !is_named(dict, "dict")) {
        std::abort();
    }
    std::string read_label;
    std::vector<std::string> read_arguments;
    for (xmlNode* key = next_element(dict->children); key;) {
        xmlNode* value = next_element(key->next);
        if (!is_named(key, "key") || !value) {
            std::abort();
        }
        const std::string name = text_of(key);
        if (name == "Label") {
            read_label = text_of(value);
        } else if (name == "ProgramArguments") {
            for (xmlNode* item = next_element(value->children); item;
                 item = next_element(item->next)) {
                read_arguments.push_back(text_of(item));
            }
        }
        key = next_element(value->next);
    }
    if (read_label != label || read_arguments != arguments) {
        std::abort();
    }
    return 0;
}

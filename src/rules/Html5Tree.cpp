#include "rules/Html5Tree.h"

#include "rules/GumboArena.h"

#include <gumbo.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>
#include <string>
#include <vector>

namespace {

const xmlChar* xml(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// The lower-case name of a tag the parser does not know, as it was written.
std::string unknownName(const GumboElement& element) {
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return name.empty() ? std::string("unknown") : name;
}

// A tree of any depth is copied with a stack of its own, never by recursion.
struct Pending {
    const GumboVector* children;
    unsigned next;
    xmlNodePtr parent;
};

} // namespace

_xmlDoc* Html5Tree::parse(const QByteArray& utf8) {
    if (utf8.isEmpty())
        return nullptr;
    GumboArena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = GumboArena::allocate;
    options.deallocator = GumboArena::release;
    options.userdata = &arena;
    // Recording the errors of a badly nested page costs seconds and gigabytes; none are read.
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));

    xmlDocPtr doc = htmlNewDocNoDtD(nullptr, nullptr);
    if (!doc)
        throw std::bad_alloc();
    std::vector<Pending> stack{
        {&output->document->v.document.children, 0, reinterpret_cast<xmlNodePtr>(doc)}};
    try {
        while (!stack.empty()) {
            Pending& top = stack.back();
            if (top.next >= top.children->length) {
                stack.pop_back();
                continue;
            }
            const GumboNode* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
            xmlNodePtr parent = top.parent;
            xmlNodePtr made = nullptr;
            switch (node->type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& element = node->v.element;
                // A known tag's name is the parser's own text; only an unknown one is built.
                const std::string unknown =
                    element.tag == GUMBO_TAG_UNKNOWN ? unknownName(element) : std::string();
                const char* name = unknown.empty() ? gumbo_normalized_tagname(element.tag) : unknown.c_str();
                made = xmlNewDocNode(doc, nullptr, xml(name), nullptr);
                if (!made)
                    throw std::bad_alloc();
                for (unsigned i = 0; i < element.attributes.length; ++i) {
                    const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                    xmlNewProp(made, xml(a->name), xml(a->value));
                }
                xmlAddChild(parent, made);
                stack.push_back({&element.children, 0, made});
                continue;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                made = xmlNewDocText(doc, xml(node->v.text.text));
                break;
            case GUMBO_NODE_COMMENT:
                made = xmlNewDocComment(doc, xml(node->v.text.text));
                break;
            case GUMBO_NODE_DOCUMENT:
                break;
            }
            // Text beside text is merged into it, as in any parsed document.
            if (made && !xmlAddChild(parent, made))
                xmlFreeNode(made);
        }
    } catch (...) {
        xmlFreeDoc(doc);
        throw;
    }
    // The parser's tree goes with the arena.
    return doc;
}

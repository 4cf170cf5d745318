#pragma once

#include <QByteArray>

struct _xmlDoc;

// A page parsed as a browser parses it (HTML5 tree construction: a table's rows get their <tbody>,
// misnested and unclosed tags are mended), built as a libxml2 document for XPath. Expressions copied
// from a browser's developer tools depend on that tree.
class Html5Tree {
public:
    // utf8: the page as UTF-8. The document belongs to the caller (xmlFreeDoc); null for an empty
    // page. Throws std::bad_alloc when memory runs out.
    static _xmlDoc* parse(const QByteArray& utf8);
};

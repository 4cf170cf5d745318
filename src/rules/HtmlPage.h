#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

struct _xmlDoc;
struct _xmlNode;
using xmlNodePtr = _xmlNode*;

// One HTML page parsed as a browser parses it (Html5Tree), queried with libxml2's XPath 1.0. The page is text
// only: no network, no external entities, no error output. Results are capped so that a page of 100,000
// matches ends in a bounded list.
class HtmlPage {
public:
    static constexpr int kMaxResults = 2000;
    static constexpr int kMaxEpisodes = 10000;

    struct Nodes {
        QVector<xmlNodePtr> nodes; // in document order, at most the cap
        bool capped = false;       // more matched than were taken
    };

    // Once at start, before any thread uses libxml2; calling it again does nothing.
    static void globalInit();

    // The encoding is the one the reply's Content-Type or the page itself declares, else
    // fallbackEncoding, else UTF-8.
    explicit HtmlPage(const QByteArray& bytes, const QString& fallbackEncoding = QString(),
                      const QByteArray& contentType = QByteArray());
    ~HtmlPage();
    HtmlPage(const HtmlPage&) = delete;
    HtmlPage& operator=(const HtmlPage&) = delete;

    // The page as text, in the encoding the constructor would read it in, without parsing it.
    static QString decode(const QByteArray& bytes, const QString& fallbackEncoding = QString(),
                          const QByteArray& contentType = QByteArray());

    // The value of attribute on each of the first cap elements named element (lower case), in
    // document order, empty where one lacks it; as the constructor's parse would give them, but read
    // as the text streams by. No tree is built, so a page of millions of tags costs about its size.
    static QStringList attributeValues(const QString& text, const char* element, const char* attribute,
                                       int cap);

    // False when not even a tolerant parse gave a document (an empty page).
    bool isValid() const { return m_doc != nullptr; }
    // The encoding the page was read in.
    QString encoding() const { return m_encoding; }
    // The page as decoded text.
    QString text() const;

    // The nodes of xpath, evaluated from context (the document when null) and relative to it: an
    // expression starting with "//" means the context's descendants (see relative()). Throws Failure
    // when the expression does not compile or the page's XPath budget is spent.
    Nodes select(const QString& xpath, xmlNodePtr context = nullptr, int cap = kMaxResults) const;
    // The first node of xpath from context, or null.
    xmlNodePtr first(const QString& xpath, xmlNodePtr context) const;

    // An expression as shared rules mean it, evaluated from a node: in each branch of a union a
    // leading "/" or "//" starts at that node ("//a" becomes ".//a"), "//" alone is the node itself,
    // and a last step text() or @href is dropped, so that the element itself is read.
    static QString relative(const QString& xpath);
    // The branches of a union, split at the "|" that stand outside brackets and quotes.
    static QStringList branches(const QString& xpath);
    static bool compiles(const QString& xpath);
    // An attribute or text node's value, an element's text; white space simplified.
    static QString textOf(xmlNodePtr node);
    // An attribute or text node's value; for an element, its own attribute name, else that of the
    // first element inside it that has one (a rule may select the <li> around the <a>).
    static QString linkOf(xmlNodePtr node, const char* name);
    static QString attribute(xmlNodePtr node, const char* name);
    // An absolute http(s) address with a host, without blanks or control characters.
    static bool isWebAddress(const QString& text);
    // href resolved against base; empty unless it ends up http(s) with a host.
    static QString resolveLink(const QString& base, const QString& href);

    // Silences libxml2's error output on the calling thread (its handlers are per thread).
    static void quietThread();

private:
    _xmlDoc* m_doc = nullptr;
    // XPath steps left for all queries of this page together, so that an expression evaluated
    // once per result cannot multiply its cost by the number of results.
    mutable unsigned long m_opsLeft;
    QByteArray m_utf8;
    QString m_encoding;
};

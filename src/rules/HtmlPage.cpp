#include "rules/HtmlPage.h"

#include "jobs/Failure.h"
#include "rules/Html5Tree.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QUrl>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <mutex>

namespace {

// XPath steps all queries of one page may take: generous for any real page, and a bound for an
// expression written to take forever (nested //* over a large page).
constexpr unsigned long kXPathOpBudget = 20'000'000;
// The part of a page searched for a declared encoding, as browsers do.
constexpr int kSniffBytes = 4096;
// The longest value taken from one node; the rest of a megabyte text node is of no use.
constexpr int kMaxValueChars = 64 * 1024;

void quietGeneric(void*, const char*, ...) {}
void quietStructured(void*, xmlErrorPtr) {}

QTextCodec* declaredCodec(const QByteArray& bytes, const QByteArray& contentType) {
    static const QRegularExpression charset(
        QStringLiteral("charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:-]{1,40})"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch header = charset.match(QString::fromLatin1(contentType));
    if (header.hasMatch())
        if (QTextCodec* codec = QTextCodec::codecForName(header.captured(1).toLatin1()))
            return codec;
    const QString head = QString::fromLatin1(bytes.left(kSniffBytes));
    static const QRegularExpression meta(
        QStringLiteral("<meta[^>]*charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:-]{1,40})"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = meta.match(head);
    if (m.hasMatch())
        return QTextCodec::codecForName(m.captured(1).toLatin1());
    return nullptr;
}

QTextCodec* codecFor(const QByteArray& bytes, const QString& fallbackEncoding,
                     const QByteArray& contentType) {
    QTextCodec* codec = declaredCodec(bytes, contentType);
    if (!codec && !fallbackEncoding.isEmpty())
        codec = QTextCodec::codecForName(fallbackEncoding.toLatin1());
    return codec ? codec : QTextCodec::codecForName("UTF-8");
}

QString fromXml(const xmlChar* text) {
    if (!text)
        return QString();
    const char* c = reinterpret_cast<const char*>(text);
    return QString::fromUtf8(c, int(qMin<size_t>(strlen(c), kMaxValueChars * 4))).left(kMaxValueChars);
}

// libxml2's tolerant reading of text that is UTF-8 already, quiet and offline: only for streaming
// an element's attributes past, where the shape of the tree does not matter.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT;

struct AttributeSearch {
    const char* element;
    const char* attribute;
    int cap;
    QStringList values;
};

void collectAttribute(void* context, const xmlChar* name, const xmlChar** attributes) {
    auto* ctxt = static_cast<htmlParserCtxtPtr>(context);
    auto* search = static_cast<AttributeSearch*>(ctxt->_private);
    if (xmlStrcmp(name, reinterpret_cast<const xmlChar*>(search->element)) != 0)
        return;
    QString value;
    for (const xmlChar** a = attributes; a && a[0]; a += 2)
        if (xmlStrcmp(a[0], reinterpret_cast<const xmlChar*>(search->attribute)) == 0) {
            value = fromXml(a[1]).trimmed();
            break;
        }
    search->values.append(value);
    if (search->values.size() >= search->cap)
        xmlStopParser(ctxt);
}

} // namespace

void HtmlPage::globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Threads made from now on start quiet; the caller's own thread is quieted here.
        xmlThrDefSetGenericErrorFunc(nullptr, quietGeneric);
        xmlThrDefSetStructuredErrorFunc(nullptr, quietStructured);
    });
    quietThread();
}

void HtmlPage::quietThread() {
    thread_local bool quiet = false;
    if (quiet)
        return;
    xmlSetGenericErrorFunc(nullptr, quietGeneric);
    xmlSetStructuredErrorFunc(nullptr, quietStructured);
    quiet = true;
}

HtmlPage::HtmlPage(const QByteArray& bytes, const QString& fallbackEncoding, const QByteArray& contentType)
    : m_opsLeft(kXPathOpBudget) {
    globalInit();
    QTextCodec* codec = codecFor(bytes, fallbackEncoding, contentType);
    m_encoding = QString::fromLatin1(codec->name());
    // Decoded here, so libxml2 sees UTF-8 only and is told to ignore what the page declares.
    m_utf8 = codec->toUnicode(bytes).toUtf8();
    if (m_utf8.isEmpty())
        return;
    m_doc = Html5Tree::parse(m_utf8);
}

QStringList HtmlPage::attributeValues(const QString& text, const char* element, const char* attribute,
                                      int cap) {
    globalInit();
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty() || cap <= 0)
        return {};
    htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(utf8.constData(), utf8.size());
    if (!ctxt)
        throw Failure(QStringLiteral("内存不足"));
    AttributeSearch search{element, attribute, cap, {}};
    // Only the elements' starts are wanted: with no other handler, no tree is built.
    *ctxt->sax = htmlSAXHandler{};
    ctxt->sax->startElement = collectAttribute;
    ctxt->_private = &search;
    // Quiet and offline, on text that is UTF-8 already.
    htmlCtxtUseOptions(ctxt, kParseOptions);
    if (xmlCharEncodingHandlerPtr utf8Handler = xmlFindCharEncodingHandler("UTF-8"))
        xmlSwitchToEncoding(ctxt, utf8Handler);
    htmlParseDocument(ctxt);
    htmlFreeParserCtxt(ctxt);
    return search.values;
}

QString HtmlPage::decode(const QByteArray& bytes, const QString& fallbackEncoding,
                         const QByteArray& contentType) {
    return codecFor(bytes, fallbackEncoding, contentType)->toUnicode(bytes);
}

HtmlPage::~HtmlPage() {
    if (m_doc)
        xmlFreeDoc(m_doc);
}

QString HtmlPage::text() const {
    return QString::fromUtf8(m_utf8);
}

QStringList HtmlPage::branches(const QString& xpath) {
    QStringList out;
    int depth = 0;
    QChar quote;
    int start = 0;
    for (int i = 0; i < xpath.size(); ++i) {
        const QChar c = xpath.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(']') || c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char('|') && depth == 0) {
            out.append(xpath.mid(start, i - start).trimmed());
            start = i + 1;
        }
    }
    out.append(xpath.mid(start).trimmed());
    return out;
}

QString HtmlPage::relative(const QString& xpath) {
    QStringList read;
    const QStringList all = branches(xpath);
    for (QString branch : all) {
        // An empty branch of a union is a mistake of the rule, and stays one.
        if (branch.isEmpty() && all.size() > 1) {
            read.append(branch);
            continue;
        }
        // A last step text() or @href names its element: the name is its whole text, the link its own.
        for (const QLatin1String step : {QLatin1String("text()"), QLatin1String("@href")}) {
            if (branch == step) {
                branch.clear();
            } else if (branch.endsWith(QLatin1Char('/') + step)) {
                branch.chop(step.size() + 1);
                // "a//text()" too
                if (branch.endsWith(QLatin1Char('/')) && branch != QLatin1String("/"))
                    branch.chop(1);
            }
        }
        // Written from the node, as the developer tools show it: "//" alone is the node itself, a
        // leading "/" or "//" starts at the node.
        if (branch.isEmpty() || branch == QLatin1String("/") || branch == QLatin1String("//"))
            branch = QStringLiteral(".");
        else if (branch.startsWith(QLatin1Char('/')))
            branch.prepend(QLatin1Char('.'));
        read.append(branch);
    }
    return read.join(QStringLiteral(" | "));
}

bool HtmlPage::compiles(const QString& xpath) {
    globalInit();
    const QByteArray utf8 = xpath.toUtf8();
    if (utf8.isEmpty() || utf8.contains('\0'))
        return false;
    xmlXPathCompExprPtr compiled = xmlXPathCompile(reinterpret_cast<const xmlChar*>(utf8.constData()));
    if (!compiled)
        return false;
    xmlXPathFreeCompExpr(compiled);
    return true;
}

HtmlPage::Nodes HtmlPage::select(const QString& xpath, xmlNodePtr context, int cap) const {
    Nodes out;
    if (!m_doc)
        return out;
    const QByteArray utf8 = relative(xpath).toUtf8();
    xmlXPathContextPtr ctx = xmlXPathNewContext(m_doc);
    if (!ctx)
        throw Failure(QStringLiteral("内存不足"));
    ctx->node = context ? context : reinterpret_cast<xmlNodePtr>(m_doc);
    // Zero would mean no limit at all.
    ctx->opLimit = qMax(1UL, m_opsLeft);
    ctx->error = quietStructured;
    xmlXPathObjectPtr result =
        utf8.contains('\0') ? nullptr
                            : xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(utf8.constData()), ctx);
    const bool overrun = ctx->opCount >= ctx->opLimit;
    m_opsLeft -= qMin(m_opsLeft, ctx->opCount);
    xmlXPathFreeContext(ctx);
    if (!result)
        throw Failure(overrun ? QStringLiteral("XPath 运算过久：%1").arg(xpath.left(200))
                              : QStringLiteral("XPath 无效：%1").arg(xpath.left(200)));
    if (result->type == XPATH_NODESET && result->nodesetval) {
        const int n = result->nodesetval->nodeNr;
        out.capped = n > cap;
        out.nodes.reserve(qMin(n, cap));
        for (int i = 0; i < n && i < cap; ++i)
            out.nodes.append(result->nodesetval->nodeTab[i]);
    }
    xmlXPathFreeObject(result);
    return out;
}

xmlNodePtr HtmlPage::first(const QString& xpath, xmlNodePtr context) const {
    const Nodes found = select(xpath, context, 1);
    return found.nodes.isEmpty() ? nullptr : found.nodes.first();
}

QString HtmlPage::attribute(xmlNodePtr node, const char* name) {
    if (!node || node->type != XML_ELEMENT_NODE)
        return QString();
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    const QString text = fromXml(value);
    xmlFree(value);
    return text.trimmed();
}

QString HtmlPage::textOf(xmlNodePtr node) {
    if (!node)
        return QString();
    xmlChar* content = xmlNodeGetContent(node);
    const QString text = fromXml(content);
    xmlFree(content);
    return text.simplified();
}

QString HtmlPage::linkOf(xmlNodePtr node, const char* name) {
    if (!node)
        return QString();
    if (node->type != XML_ELEMENT_NODE)
        return textOf(node);
    // Document order, without recursion; a bounded look, the link sits near the top.
    int budget = 10000;
    for (xmlNodePtr n = node; n && budget-- > 0;) {
        if (n->type == XML_ELEMENT_NODE && xmlHasProp(n, reinterpret_cast<const xmlChar*>(name)))
            return attribute(n, name);
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n != node && !n->next)
            n = n->parent;
        if (n == node)
            break;
        n = n->next;
    }
    return QString();
}

bool HtmlPage::isWebAddress(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return false;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QString HtmlPage::resolveLink(const QString& base, const QString& href) {
    const QString trimmed = href.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QString url = QUrl(base).resolved(QUrl(trimmed)).toString(QUrl::FullyEncoded);
    return isWebAddress(url) ? url : QString();
}

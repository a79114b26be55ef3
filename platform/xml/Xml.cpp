#include "platform/xml/Xml.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace vf::xml {

namespace {

xmlNodePtr N(void* p)
{
    return static_cast<xmlNodePtr>(p);
}

std::string_view View(const xmlChar* text)
{
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

std::string_view View(const xmlChar* text, int length)
{
    return text == nullptr || length <= 0
               ? std::string_view()
               : std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// "prefix:local" as written, or "local".
std::string QualifiedName(const xmlChar* prefix, const xmlChar* local)
{
    std::string name;
    if (prefix != nullptr) {
        name.append(View(prefix));
        name.push_back(':');
    }
    name.append(View(local));
    return name;
}

std::string TakeString(xmlChar* text)
{
    std::string s(View(text));
    if (text != nullptr) xmlFree(text);
    return s;
}

// What one parse collects. The error callbacks of libxml2 reach it through a
// pointer of the parsing thread, so parses on several threads never meet.
struct ParseState {
    xmlParserCtxtPtr ctxt = nullptr;
    EventHandler* handler = nullptr;
    bool failed = false;
    std::string message;
    // Event parsing: the character data since the last markup event.
    bool noBlanks = false;
    std::string text;
    bool afterStart = false;    // the last markup event was a start tag
    std::vector<bool> preserve; // xml:space="preserve" of the open elements
};

thread_local ParseState* tState = nullptr;

void Record(const xmlError* e)
{
    ParseState* s = tState;
    if (s == nullptr || e == nullptr) return;
    // Warnings pass, except a reference to an entity nobody defined: libxml2
    // lets that through when the document names an external DTD, and the
    // text it stands for would be lost silently.
    if (e->level < XML_ERR_ERROR && e->code != XML_WAR_UNDECLARED_ENTITY) return;
    if (s->ctxt != nullptr) {
        s->ctxt->wellFormed = 0;
        s->ctxt->disableSAX = 1; // no event after the first error
    }
    if (s->failed) return;
    s->failed = true;
    std::string text(e->message != nullptr ? e->message : "not well-formed");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    s->message = e->line > 0 ? "line " + std::to_string(e->line) + ": " + text : text;
}

void OnStructuredError(void*, xmlErrorPtr e)
{
    Record(e);
}

void OnGenericError(void*, const char*, ...) {}

// Entity declarations are read and forgotten: a reference to any entity but
// the five predefined ones then finds nothing and fails, so nothing is ever
// fetched or expanded.
void IgnoreEntityDecl(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {}
void IgnoreUnparsedEntityDecl(void*, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// Sets up one parse on the calling thread and undoes it at the end: the
// thread's libxml2 error channels point at this parse meanwhile.
class ParseScope {
public:
    explicit ParseScope(ParseState& state) : m_previous(tState)
    {
        static std::once_flag once;
        std::call_once(once, [] { xmlInitParser(); });
        tState = &state;
        m_genericContext = xmlGenericErrorContext;
        m_generic = xmlGenericError;
        m_structuredContext = xmlStructuredErrorContext;
        m_structured = xmlStructuredError;
        xmlSetGenericErrorFunc(nullptr, OnGenericError);
        xmlSetStructuredErrorFunc(nullptr, OnStructuredError);
    }
    ~ParseScope()
    {
        xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
        xmlSetGenericErrorFunc(m_genericContext, m_generic);
        tState = m_previous;
    }
    ParseScope(const ParseScope&) = delete;
    ParseScope& operator=(const ParseScope&) = delete;

private:
    ParseState* m_previous;
    void* m_genericContext;
    xmlGenericErrorFunc m_generic;
    void* m_structuredContext;
    xmlStructuredErrorFunc m_structured;
};

int OptionBits(const ParseOptions& options)
{
    // Never XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR,
    // XML_PARSE_DTDVALID or XML_PARSE_HUGE.
    int bits = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (options.noBlanks) bits |= XML_PARSE_NOBLANKS;
    if (options.ignoreEncoding) bits |= XML_PARSE_IGNORE_ENC;
    return bits;
}

// Creates the context for `bytes`; null (with the reason in `state`) when
// there is nothing to parse.
xmlParserCtxtPtr NewContext(std::string_view bytes, ParseState& state)
{
    if (bytes.empty()) {
        state.failed = true;
        state.message = "the document is empty";
        return nullptr;
    }
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        state.failed = true;
        state.message = "the document is too large";
        return nullptr;
    }
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    if (ctxt == nullptr && !state.failed) {
        state.failed = true;
        state.message = "out of memory";
    }
    return ctxt;
}

// Options, the forced encoding and the error callback; false when the
// encoding is unknown.
bool Prepare(xmlParserCtxtPtr ctxt, const ParseOptions& options, ParseState& state)
{
    state.ctxt = ctxt;
    ctxt->_private = &state;
    xmlSAXHandlerPtr sax = ctxt->sax;
    ignorableWhitespaceSAXFunc ignorable = sax->ignorableWhitespace;
    xmlCtxtUseOptions(ctxt, OptionBits(options));
    if (state.handler != nullptr) {
        // XML_PARSE_NOBLANKS installs libxml2's own callback; keep ours (the
        // event parser sorts out blanks itself).
        sax->ignorableWhitespace = ignorable;
    }
    sax->serror = OnStructuredError;
    sax->entityDecl = IgnoreEntityDecl;
    sax->unparsedEntityDecl = IgnoreUnparsedEntityDecl;
    if (!options.encoding.empty()) {
        xmlCharEncodingHandlerPtr encoding = xmlFindCharEncodingHandler(options.encoding.c_str());
        if (encoding == nullptr) {
            state.failed = true;
            state.message = "unknown encoding \"" + options.encoding + "\"";
            return false;
        }
        xmlSwitchToEncoding(ctxt, encoding);
    }
    return true;
}

void Finish(xmlParserCtxtPtr ctxt, ParseState& state)
{
    if (!state.failed && ctxt->wellFormed == 0) {
        state.failed = true;
        state.message = "the document is not well-formed";
    }
}

// SAX2 callbacks of the event parser; user data is the ParseState. libxml2
// goes on delivering some events after an error: they stop here.
ParseState* Live(void* user)
{
    auto* state = static_cast<ParseState*>(user);
    return state->failed ? nullptr : state;
}

bool IsBlank(std::string_view text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// Hands the pending character data over before a markup event;
// `closesElement` when that event ends the element the data is in.
void FlushText(ParseState& s, bool closesElement)
{
    if (!s.text.empty()) {
        const bool preserved = !s.preserve.empty() && s.preserve.back();
        const bool onlyContent = s.afterStart && closesElement;
        if (s.noBlanks && !preserved && !onlyContent && IsBlank(s.text)) {
            s.handler->ignorableWhitespace(s.text);
        } else {
            s.handler->characters(s.text);
        }
        s.text.clear();
    }
    s.afterStart = false;
}

void SaxStartDocument(void* user)
{
    if (ParseState* s = Live(user)) s->handler->startDocument();
}

void SaxEndDocument(void* user)
{
    if (ParseState* s = Live(user)) {
        FlushText(*s, false);
        s->handler->endDocument();
    }
}

void SaxStartElement(void* user, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
                     int attributeCount, int defaulted, const xmlChar** attributes)
{
    ParseState* s = Live(user);
    if (s == nullptr) return;
    FlushText(*s, false);
    // Attributes as written: the defaults a DTD declares stay out, as in the
    // tree (which only gets them when DTDs are loaded).
    attributeCount -= defaulted;
    Attributes list;
    list.reserve(static_cast<size_t>(attributeCount));
    bool preserve = !s->preserve.empty() && s->preserve.back();
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** a = attributes + 5 * i; // local, prefix, URI, value, end
        std::string_view raw(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
        // Without entity substitution libxml2 hands over an "&" that came from
        // a reference as "&#38;"; no other reference can remain.
        std::string value;
        value.reserve(raw.size());
        for (size_t p = 0; p < raw.size();) {
            if (raw.compare(p, 5, "&#38;") == 0) {
                value.push_back('&');
                p += 5;
            } else {
                value.push_back(raw[p++]);
            }
        }
        std::string name = QualifiedName(a[1], a[0]);
        if (name == "xml:space") {
            if (value == "preserve") preserve = true;
            if (value == "default") preserve = false;
        }
        list.emplace_back(std::move(name), std::move(value));
    }
    s->preserve.push_back(preserve);
    s->handler->startElement(QualifiedName(prefix, local), list);
    s->afterStart = true;
}

void SaxEndElement(void* user, const xmlChar* local, const xmlChar* prefix, const xmlChar*)
{
    ParseState* s = Live(user);
    if (s == nullptr) return;
    FlushText(*s, true);
    if (!s->preserve.empty()) s->preserve.pop_back();
    s->handler->endElement(QualifiedName(prefix, local));
}

void SaxCharacters(void* user, const xmlChar* text, int length)
{
    if (ParseState* s = Live(user)) s->text.append(View(text, length));
}

void SaxCData(void* user, const xmlChar* text, int length)
{
    if (ParseState* s = Live(user)) {
        FlushText(*s, false);
        s->handler->cdata(View(text, length));
    }
}

void SaxMarkup(void* user)
{
    if (ParseState* s = Live(user)) FlushText(*s, false);
}

void SaxComment(void* user, const xmlChar*)
{
    SaxMarkup(user);
}
void SaxInstruction(void* user, const xmlChar*, const xmlChar*)
{
    SaxMarkup(user);
}

} // namespace

Node::Kind Node::kind() const
{
    if (m_node == nullptr) return Kind::Null;
    switch (N(m_node)->type) {
    case XML_ELEMENT_NODE: return Kind::Element;
    case XML_TEXT_NODE: return Kind::Text;
    case XML_CDATA_SECTION_NODE: return Kind::CData;
    case XML_COMMENT_NODE: return Kind::Comment;
    case XML_PI_NODE: return Kind::ProcessingInstruction;
    case XML_ENTITY_REF_NODE: return Kind::EntityReference;
    default: return Kind::Other;
    }
}

std::string Node::name() const
{
    if (!isElement()) return {};
    xmlNodePtr n = N(m_node);
    return QualifiedName(n->ns != nullptr ? n->ns->prefix : nullptr, n->name);
}

std::string Node::content() const
{
    switch (kind()) {
    case Kind::Text:
    case Kind::CData:
    case Kind::Comment:
    case Kind::ProcessingInstruction: return std::string(View(N(m_node)->content));
    default: return {};
    }
}

std::string Node::textContent() const
{
    if (m_node == nullptr) return {};
    return TakeString(xmlNodeGetContent(N(m_node)));
}

std::optional<std::string> Node::attribute(std::string_view name) const
{
    if (!isElement()) return std::nullopt;
    // The attributes as written, never a default declared in a DTD.
    for (xmlAttrPtr a = N(m_node)->properties; a != nullptr; a = a->next) {
        if (QualifiedName(a->ns != nullptr ? a->ns->prefix : nullptr, a->name) == name) {
            return TakeString(xmlNodeListGetString(a->doc, a->children, 1));
        }
    }
    return std::nullopt;
}

Attributes Node::attributes() const
{
    Attributes list;
    if (!isElement()) return list;
    for (xmlAttrPtr a = N(m_node)->properties; a != nullptr; a = a->next) {
        list.emplace_back(QualifiedName(a->ns != nullptr ? a->ns->prefix : nullptr, a->name),
                          TakeString(xmlNodeListGetString(a->doc, a->children, 1)));
    }
    return list;
}

Node Node::firstChild() const
{
    if (m_node == nullptr || N(m_node)->type == XML_ATTRIBUTE_NODE) return Node();
    return Node(N(m_node)->children);
}

Node Node::next() const
{
    return m_node == nullptr ? Node() : Node(N(m_node)->next);
}

Node Node::parent() const
{
    if (m_node == nullptr) return Node();
    xmlNodePtr p = N(m_node)->parent;
    // The document itself is no node of the tree.
    if (p == nullptr || p->type == XML_DOCUMENT_NODE || p->type == XML_HTML_DOCUMENT_NODE) return Node();
    return Node(p);
}

std::vector<Node> Node::children() const
{
    std::vector<Node> list;
    for (Node c = firstChild(); c; c = c.next()) list.push_back(c);
    return list;
}

std::vector<Node> Node::childElements() const
{
    std::vector<Node> list;
    for (Node c = firstChild(); c; c = c.next()) {
        if (c.isElement()) list.push_back(c);
    }
    return list;
}

Node Node::child(std::string_view name) const
{
    for (Node c = firstChild(); c; c = c.next()) {
        if (c.isElement() && c.name() == name) return c;
    }
    return Node();
}

std::unique_ptr<Document> Document::Parse(std::string_view bytes, const ParseOptions& options, std::string* error)
{
    ParseState state;
    xmlDocPtr doc = nullptr;
    {
        ParseScope scope(state);
        xmlParserCtxtPtr ctxt = NewContext(bytes, state);
        if (ctxt != nullptr) {
            if (Prepare(ctxt, options, state)) {
                xmlParseDocument(ctxt);
                Finish(ctxt, state);
            }
            doc = ctxt->myDoc;
            ctxt->myDoc = nullptr;
            xmlFreeParserCtxt(ctxt);
        }
        if (state.failed && doc != nullptr) {
            xmlFreeDoc(doc);
            doc = nullptr;
        }
        if (!state.failed && (doc == nullptr || xmlDocGetRootElement(doc) == nullptr)) {
            state.failed = true;
            state.message = "the document has no root element";
            if (doc != nullptr) xmlFreeDoc(doc);
            doc = nullptr;
        }
    }
    if (doc == nullptr) {
        if (error != nullptr) *error = state.message;
        return nullptr;
    }
    if (error != nullptr) error->clear();
    return std::unique_ptr<Document>(new Document(doc));
}

Document::~Document()
{
    if (m_doc != nullptr) xmlFreeDoc(static_cast<xmlDocPtr>(m_doc));
}

Node Document::root() const
{
    return Node(xmlDocGetRootElement(static_cast<xmlDocPtr>(m_doc)));
}

bool ParseEvents(std::string_view bytes, EventHandler& handler, const ParseOptions& options)
{
    ParseState state;
    state.handler = &handler;
    state.noBlanks = options.noBlanks;
    {
        ParseScope scope(state);
        xmlParserCtxtPtr ctxt = NewContext(bytes, state);
        if (ctxt != nullptr) {
            xmlSAXHandler sax;
            std::memset(&sax, 0, sizeof sax);
            sax.initialized = XML_SAX2_MAGIC;
            sax.startDocument = SaxStartDocument;
            sax.endDocument = SaxEndDocument;
            sax.startElementNs = SaxStartElement;
            sax.endElementNs = SaxEndElement;
            sax.characters = SaxCharacters;
            sax.ignorableWhitespace = SaxCharacters;
            sax.cdataBlock = SaxCData;
            sax.comment = SaxComment;
            sax.processingInstruction = SaxInstruction;
            std::memcpy(ctxt->sax, &sax, sizeof sax);
            ctxt->userData = &state;
            if (Prepare(ctxt, options, state)) {
                xmlParseDocument(ctxt);
                Finish(ctxt, state);
            }
            // libxml2 keeps the entity declarations of a SAX parse in a
            // document of its own.
            if (ctxt->myDoc != nullptr) {
                xmlFreeDoc(ctxt->myDoc);
                ctxt->myDoc = nullptr;
            }
            xmlFreeParserCtxt(ctxt);
        }
    }
    if (state.failed) {
        handler.error(state.message);
        return false;
    }
    return true;
}

std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&apos;"); break;
        default: out.push_back(c);
        }
    }
    return out;
}

} // namespace vf::xml

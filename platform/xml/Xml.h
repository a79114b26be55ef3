// XML: a document tree and an event parser over libxml2, and the escaping the
// suite's writers use.
//
// Every parse runs with XML_PARSE_NONET, without entity substitution and
// without loading a DTD: a document that declares a DTD or external entities
// is read without fetching or expanding anything. A reference to an entity
// other than the five predefined ones is an error, whether the entity is
// declared or not: its text is never expanded and never dropped silently (so
// no node is ever an EntityReference). A DTD adds no default attributes.
// Byte input is passed as is; libxml2 detects the encoding (byte-order mark,
// declaration) unless the options say otherwise. Huge-document mode is never
// used (nesting stops at 256 levels). libxml2 prints nothing; each parse
// keeps its errors to itself, also on several threads. Nothing throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vf::xml {

struct ParseOptions {
    bool noBlanks = false;       // XML_PARSE_NOBLANKS
    bool ignoreEncoding = false; // XML_PARSE_IGNORE_ENC (the bytes are UTF-8)
    std::string encoding;        // forced encoding name; empty: detect
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

class Document;

// A node of a parsed document; a light view, valid while its Document lives.
// A default-constructed (or past-the-end) node is null.
class Node {
public:
    enum class Kind { Null, Element, Text, CData, Comment, ProcessingInstruction, EntityReference, Other };

    Node() = default;
    explicit operator bool() const { return m_node != nullptr; }
    Kind kind() const;
    bool isElement() const { return kind() == Kind::Element; }

    // An element's name (local name with its prefix, as written); "" otherwise.
    std::string name() const;
    // The node's own content: a text or CDATA node's text, a comment's text;
    // "" for elements.
    std::string content() const;
    // All text below the node, concatenated (libxml2's node content).
    std::string textContent() const;
    // An attribute's value (entities in it decoded).
    std::optional<std::string> attribute(std::string_view name) const;
    Attributes attributes() const;

    Node firstChild() const;
    Node next() const; // next sibling
    Node parent() const;
    std::vector<Node> children() const;
    std::vector<Node> childElements() const;
    // The first child element named `name`.
    Node child(std::string_view name) const;

    bool operator==(const Node& o) const { return m_node == o.m_node; }

private:
    friend class Document;
    explicit Node(void* n) : m_node(n) {}
    void* m_node = nullptr; // xmlNodePtr
};

class Document {
public:
    // Null with a one-line reason in `error` (when given) for bytes that are not
    // a well-formed document.
    static std::unique_ptr<Document> Parse(std::string_view bytes, const ParseOptions& options = {},
                                           std::string* error = nullptr);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Node root() const;

private:
    explicit Document(void* doc) : m_doc(doc) {}
    void* m_doc; // xmlDocPtr
};

// Event (SAX2) parsing. Each handler defaults to doing nothing, except
// ignorableWhitespace, which forwards to characters. A CDATA block goes to
// cdata only (never to characters). The character data between two markup
// events (tags, comments, processing instructions, CDATA blocks) arrives as
// one characters() call, references decoded. With noBlanks, such a run made
// only of blanks goes to ignorableWhitespace instead, unless it is all an
// element holds or xml:space="preserve" is in force.
class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void startDocument() {}
    virtual void endDocument() {}
    virtual void startElement(std::string_view name, const Attributes& attributes)
    {
        (void)name;
        (void)attributes;
    }
    virtual void endElement(std::string_view name) { (void)name; }
    virtual void characters(std::string_view text) { (void)text; }
    virtual void ignorableWhitespace(std::string_view text) { characters(text); }
    virtual void cdata(std::string_view text) { (void)text; }
    // A parse error; parsing stops after it.
    virtual void error(std::string_view message) { (void)message; }
};

// False (after handler.error) when the bytes are not a well-formed document.
bool ParseEvents(std::string_view bytes, EventHandler& handler, const ParseOptions& options = {});

// `text` with the five XML entities escaped: & < > " ' (in that order of
// replacement: "&" first).
std::string Escape(std::string_view text);

} // namespace vf::xml

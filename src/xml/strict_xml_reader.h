#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A document that is not well-formed XML 1.0, or that needs declarations
// this reader does not process. what() says what and where, as a sentence
// about the document's subject ("Document" unless the caller names it).
class XmlSyntaxError : public std::runtime_error {
public:
    enum class Kind {
        NotWellFormed,
        // Well-formed perhaps, but it declares or uses entities from a
        // document type definition: never expanded, so never accepted.
        Unsupported,
        // Elements nested deeper than StrictXmlReader::maxDepth.
        TooDeep,
        // A document longer than StrictXmlReader::maxDocumentBytes.
        TooLarge,
    };
    // `reason` says what and where; `subject` is what the document is.
    XmlSyntaxError(Kind kind, const std::string &reason, std::string_view subject = "Document");
    Kind kind() const { return m_kind; }
    const std::string &reason() const { return m_reason; }
    // The same error about a document that the caller knows as `subject`.
    XmlSyntaxError about(std::string_view subject) const { return XmlSyntaxError(m_kind, m_reason, subject); }

private:
    Kind m_kind;
    std::string m_reason;
};

// Checks a whole document for well-formedness in one pass, as a
// non-validating XML 1.0 processor that reads no external entity would, and
// reports its elements on the way. Nothing is decoded or copied: the
// handler gets views of the raw bytes, which the caller decodes as needed
// (see xml_text.h). A document type declaration may name an external
// subset, which is never read; its internal subset may hold only comments,
// processing instructions and whitespace, so the only entities are the five
// predefined ones.
//
// The document must be well-formed UTF-8, checked by the caller: text and
// attribute values are passed over without decoding their multi-byte
// sequences, of which only those for U+FFFE and U+FFFF are not XML
// characters.
class StrictXmlReader {
public:
    struct Attribute {
        std::string_view name;
        std::string_view rawValue; // between the quotes, references not decoded
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        // Whether startElement needs this attribute. The reader checks every
        // attribute but keeps only these, so an element with millions of
        // attributes costs no memory.
        virtual bool keepsAttribute(std::string_view name) const = 0;
        // `content` is where the element's content starts (after its start tag).
        virtual void startElement(std::string_view name, std::span<const Attribute> attributes, const char *content) = 0;
        // `contentEnd` is where its end tag starts (== content for "<x/>").
        virtual void endElement(const char *contentEnd) = 0;
    };

    // Deepest nesting of elements accepted, the root being level 1. Data
    // documents nest a handful of levels; the limit (libxml2's default too)
    // keeps the reader's and its handler's stacks of open elements small
    // whatever the document.
    static constexpr std::size_t maxDepth = 256;

    // Longest document accepted, so that an offset into it fits in 31 bits
    // and records about its parts stay small.
    static constexpr std::size_t maxDocumentBytes = std::size_t(1) << 31;

    // Throws XmlSyntaxError at the first fault, once the handler may
    // already have seen elements before it.
    static void read(std::string_view document, Handler &handler);

private:
    StrictXmlReader(std::string_view document, Handler &handler);

    void readDocument();
    void readXmlDeclaration();
    void readDoctype();
    void readElementTree();
    void readStartTag();
    void readEndTag();
    void readText();
    void readReference();
    void readComment();
    void readProcessingInstruction();
    void readCdata();
    bool skipSpace();
    std::string_view readName();
    void readQuotedLiteral(bool publicId);
    void checkUniqueAttributes();
    std::string_view attributeNameAt(std::uint32_t offset) const;
    // Advances over one character that must be an XML character.
    void skipChar();

    bool at(std::string_view token) const;
    void expect(char c, const char *what);
    [[noreturn]] void fail(const std::string &what, XmlSyntaxError::Kind kind = XmlSyntaxError::Kind::NotWellFormed) const;

    const char *const m_begin;
    const char *const m_end;
    const char *m_p;
    Handler &m_handler;
    bool m_hasDtd = false; // an external subset or an internal subset was declared
    std::vector<std::string_view> m_openElements;
    std::vector<Attribute> m_attributes; // those the handler keeps
    std::vector<std::uint32_t> m_attributeNames; // offsets of all of a start tag's names
};

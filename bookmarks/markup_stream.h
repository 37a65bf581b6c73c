#pragma once

#include <memory>
#include <string_view>

namespace navoki {

// An element as the parser opens it.
struct MarkupElement {
    std::string_view name;  // lower case; "x-other" for every name HTML does not define
    bool isInline = true;   // an inline element, or one HTML does not define
    std::string_view href;  // a link's address, references decoded; empty when it has none
    long line = 0;          // the line of the file its start tag begins on, for a link
};

// Told about the elements and the text of a document, in document order.
class MarkupHandler {
public:
    virtual ~MarkupHandler() = default;
    virtual void elementStarted(const MarkupElement& element) = 0;
    // The innermost open element ends.
    virtual void elementEnded() = 0;
    // A part of the text in the innermost open element (UTF-8).
    virtual void text(std::string_view utf8) = 0;
};

// Parses an HTML document handed over in pieces with libxml2's forgiving
// push parser, so that memory does not grow with the document, and tells
// `handler` what it finds. A small filter in front of the parser keeps it
// linear: every tag reaches it in one plain form (attributes other than a
// link's address left out, unknown names as one), comments and script
// bodies are left out, and an end tag that would close nothing is dropped;
// elements nested deeper than a few thousand levels are closed. Bad numeric
// character references are read as browsers read them.
// Running out of memory, in libxml2 or here, throws std::bad_alloc; an
// exception from the handler ends the parse and is thrown on.
class MarkupStream {
public:
    explicit MarkupStream(MarkupHandler& handler);
    ~MarkupStream();
    MarkupStream(const MarkupStream&) = delete;
    MarkupStream& operator=(const MarkupStream&) = delete;

    // The next piece of the document: UTF-8 of whole characters, no NUL.
    void feed(std::string_view text);
    // The document ends here; every element still open ends.
    void finish();

    class Parser;

private:
    std::unique_ptr<Parser> parser_;
};

// libxml2's allocations are watched from the first call on, so that one that
// fails is never taken for a document that just lacks something.
void watchXmlAllocations();
// Throws std::bad_alloc when an allocation of libxml2's failed since the last
// call.
void throwIfXmlAllocationFailed();

}  // namespace navoki

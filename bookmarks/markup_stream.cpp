#include "bookmarks/markup_stream.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace navoki {

namespace {

// Recover from whatever is malformed, say nothing, never fetch a thing, and
// take the text as the UTF-8 it is whatever a <META> says.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                              HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;

constexpr std::string_view kOtherName = "x-other";
// libxml2 reads at most this many characters of a name.
constexpr std::size_t kNameLength = 100;
// Deeper elements are closed before another opens (libxml2 keeps a stack
// entry for each); inside a link the text keeps its own few levels more.
constexpr std::size_t kDepthLimit = 4096;
constexpr std::size_t kLinkLevels = 64;
// A <body> tag deeper than this is dropped: libxml2 would look through the
// whole stack for another.
constexpr std::size_t kBodyDepthLimit = 16;
// The parser is handed what the filter made at least this often, and a run
// of text this long is ended, so that neither waits in memory.
constexpr std::size_t kHandOver = 64 * 1024;
// A link's address longer than this whose scheme is never imported is cut:
// only its beginning is ever shown.
constexpr std::size_t kRefusedAddressBytes = 4096;

std::atomic<bool> xmlAllocationFailed{false};
// The parser at work: libxml2 does not always give up after an allocation
// that failed (it can go round a loop without end), so it is stopped there.
std::atomic<xmlParserCtxtPtr> parserAtWork{nullptr};

void allocationFailed()
{
    xmlAllocationFailed = true;
    if (xmlParserCtxtPtr ctxt = parserAtWork.load())
        xmlStopParser(ctxt);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters of a tag or attribute name after its first.
bool isNameChar(char c)
{
    return isAsciiLetter(c) || isDigit(c) || c == ':' || c == '-' || c == '_' || c == '.';
}

bool isNameStart(char c)
{
    return isAsciiLetter(c) || c == '_' || c == ':' || c == '.';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

const xmlChar* xml(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The characters libxml2 takes from a character reference.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// libxml2's end-tag priorities: an end tag closes nothing above an element of
// a higher priority than its own.
int endPriority(std::string_view name)
{
    static const std::unordered_map<std::string_view, int> priorities = {
        {"div", 150},   {"td", 160},    {"th", 160},   {"tr", 170},   {"thead", 180}, {"tbody", 180},
        {"tfoot", 180}, {"table", 190}, {"head", 200}, {"body", 200}, {"html", 220},
    };
    const auto it = priorities.find(name);
    return it == priorities.end() ? 100 : it->second;
}

constexpr std::array<int, 8> kPriorityLevels = {100, 150, 160, 170, 180, 190, 200, 220};

std::size_t levelOf(int priority)
{
    std::size_t level = 0;
    while (kPriorityLevels[level] != priority)
        ++level;
    return level;
}

}  // namespace

void watchXmlAllocations()
{
    static const bool watching = [] {
        // Every one fails like the C library's, and is seen.
        xmlMemSetup([](void* p) { std::free(p); },
                    [](std::size_t size) {
                        void* p = std::malloc(size);
                        if (!p && size)
                            allocationFailed();
                        return p;
                    },
                    [](void* old, std::size_t size) {
                        void* p = std::realloc(old, size);
                        if (!p && size)
                            allocationFailed();
                        return p;
                    },
                    [](const char* text) {
                        char* p = ::strdup(text);
                        if (!p)
                            allocationFailed();
                        return p;
                    });
        return true;
    }();
    (void)watching;
}

void throwIfXmlAllocationFailed()
{
    if (xmlAllocationFailed.exchange(false))
        throw std::bad_alloc();
}

class MarkupStream::Parser {
public:
    explicit Parser(MarkupHandler& handler) : handler_(handler)
    {
        watchXmlAllocations();
        throwIfXmlAllocationFailed();
        htmlSAXHandler sax{};
        sax.startElement = [](void* self, const xmlChar* name, const xmlChar** atts) {
            static_cast<Parser*>(self)->guarded([&](Parser& p) { p.started(name, atts); });
        };
        sax.endElement = [](void* self, const xmlChar*) {
            static_cast<Parser*>(self)->guarded([](Parser& p) { p.ended(); });
        };
        sax.characters = [](void* self, const xmlChar* text, int length) {
            static_cast<Parser*>(self)->guarded([&](Parser& p) {
                p.handler_.text(
                    std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
            });
        };
        sax.ignorableWhitespace = sax.characters;
        ctxt_ = htmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
        if (!ctxt_)
            throw std::bad_alloc();
        htmlCtxtUseOptions(ctxt_, kParseOptions);
        throwIfXmlAllocationFailed();
    }

    ~Parser() { htmlFreeParserCtxt(ctxt_); }

    void feed(std::string_view text)
    {
        scan(text);
        if (textRun_ >= kHandOver) {
            // The parser holds text until the next markup. What is made
            // always ends between two whole pieces of text or markup.
            out_ += "<!---->";
            textRun_ = 0;
        }
        if (out_.size() >= kHandOver)
            handOver();
    }

    void finish()
    {
        endOfInput();
        handOver();
        parse(nullptr, 0, true);
        while (!stack_.empty())
            ended();
    }

private:
    enum class State {
        Text,
        Reference,    // after '&', in text or in an address
        TagOpen,      // after '<'
        Declaration,  // after "<!"
        Comment,
        CommentBang,  // "--!" in a comment
        Doctype,
        DoctypeLiteral,
        ProcessingOpen,  // after "<?"
        Processing,
        EndTagOpen,  // after "</"
        EndTagName,
        EndTagRest,
        TagName,
        BeforeAttribute,
        Slash,  // a '/' between attributes
        AttributeName,
        AfterAttributeName,
        BeforeValue,
        QuotedValue,
        UnquotedValue,
        BogusAttribute,
        BogusSlash,
        RawText,  // the body of a <script> or <style>, up to its end tag
    };

    struct Open {
        int name;
        std::size_t level;
    };

    template <typename Work>
    void guarded(Work&& work)
    {
        if (failure_)
            return;
        try {
            work(*this);
        } catch (...) {
            failure_ = std::current_exception();
            xmlStopParser(ctxt_);
        }
    }

    void parse(const char* data, std::size_t size, bool last)
    {
        parserAtWork = ctxt_;
        htmlParseChunk(ctxt_, data, static_cast<int>(size), last ? 1 : 0);
        parserAtWork = nullptr;
        if (failure_)
            std::rethrow_exception(failure_);
        throwIfXmlAllocationFailed();
        // What the parser has read is let go of, once it waits for nothing
        // begun earlier.
        if (!last && ctxt_->checkIndex == 0 && ctxt_->input &&
            static_cast<std::size_t>(ctxt_->input->cur - ctxt_->input->base) > kHandOver)
            xmlParserInputShrink(ctxt_->input);
    }

    // Lets the parser read everything made so far, so that the open elements
    // are known.
    void handOver()
    {
        if (!out_.empty())
            parse(out_.data(), out_.size(), false);
        out_.clear();
        pendingStarts_ = 0;
    }

    int nameId(std::string_view name)
    {
        const auto it = ids_.find(std::string(name));
        if (it != ids_.end())
            return it->second;
        const int id = static_cast<int>(names_.size());
        names_.emplace_back(name);
        positions_.emplace_back();
        ids_.emplace(names_.back(), id);
        return id;
    }

    void started(const xmlChar* name, const xmlChar** atts)
    {
        const std::string_view view(reinterpret_cast<const char*>(name));
        const int id = nameId(view);
        const std::size_t level = levelOf(endPriority(view));
        positions_[static_cast<std::size_t>(id)].push_back(stack_.size());
        levels_[level].push_back(stack_.size());
        stack_.push_back({id, level});

        MarkupElement element;
        element.name = view;
        const htmlElemDesc* desc = htmlTagLookup(name);
        element.isInline = !desc || desc->isinline;
        if (view == "a") {
            links_.push_back(stack_.size() - 1);
            for (const xmlChar** a = atts; a && a[0]; a += 2) {
                const std::string_view attribute(reinterpret_cast<const char*>(a[0]));
                const char* value = a[1] ? reinterpret_cast<const char*>(a[1]) : "";
                if (attribute == "href")
                    element.href = value;
                else if (attribute == "line")
                    element.line = std::strtol(value, nullptr, 10);
            }
        }
        handler_.elementStarted(element);
    }

    void ended()
    {
        if (stack_.empty())
            return;
        const Open top = stack_.back();
        stack_.pop_back();
        positions_[static_cast<std::size_t>(top.name)].pop_back();
        levels_[top.level].pop_back();
        if (!links_.empty() && links_.back() == stack_.size())
            links_.pop_back();
        handler_.elementEnded();
    }

    // Whether `</name>` would close an open element: libxml2 looks for the
    // innermost one down the whole stack, and gives up at an element of a
    // higher priority, so that an end tag it would ignore costs it the
    // stack's depth each time.
    bool endTagCloses(const std::string& name)
    {
        const auto it = ids_.find(name);
        if (it == ids_.end() || positions_[static_cast<std::size_t>(it->second)].empty())
            return false;
        const std::size_t at = positions_[static_cast<std::size_t>(it->second)].back();
        for (std::size_t level = levelOf(endPriority(name)) + 1; level < levels_.size(); ++level) {
            if (!levels_[level].empty() && levels_[level].back() > at)
                return false;
        }
        return true;
    }

    bool isOpen(std::string_view name)
    {
        const auto it = ids_.find(std::string(name));
        return it != ids_.end() && !positions_[static_cast<std::size_t>(it->second)].empty();
    }

    bool rawTextOnTop() const
    {
        if (stack_.empty())
            return false;
        const std::string& top = names_[static_cast<std::size_t>(stack_.back().name)];
        return top == "script" || top == "style";
    }

    std::size_t depthLimit() const
    {
        // Links nested in links raise it no further than twice.
        return links_.empty() ? kDepthLimit : std::clamp(links_.back() + kLinkLevels, kDepthLimit, 2 * kDepthLimit);
    }

    // The name the parser is given: one for every name HTML does not define,
    // so that a flood of names does not fill its dictionary.
    void canonicalName()
    {
        if (!htmlTagLookup(xml(name_.c_str())))
            name_ = kOtherName;
    }

    void completeStartTag(bool selfClosing)
    {
        canonicalName();
        const htmlElemDesc* desc = htmlTagLookup(xml(name_.c_str()));
        const bool stays = !selfClosing && !(desc && desc->empty);
        if (name_ == "body") {
            handOver();
            // libxml2 drops a second <body> and takes the end tag that
            // follows as its own.
            if (isOpen("body"))
                ++droppedBodies_;
            if (isOpen("body") || stack_.size() > kBodyDepthLimit) {
                state_ = State::Text;
                return;
            }
        }
        if (stays && stack_.size() + pendingStarts_ >= depthLimit()) {
            handOver();
            if (stack_.size() >= depthLimit())
                out_ += "</" + names_[static_cast<std::size_t>(stack_.back().name)] + ">";
        }
        out_ += '<';
        out_ += name_;
        if (name_ == "a") {
            if (!href_.empty())
                out_ += " href=" + href_;
            out_ += " line=" + std::to_string(tagLine_);
        }
        // A blank keeps the slash out of an unquoted value before it.
        out_ += selfClosing ? " />" : ">";
        pendingStarts_ += stays ? 1 : 0;
        textRun_ = 0;
        state_ = State::Text;
        if (stays && (name_ == "script" || name_ == "style")) {
            rawName_ = name_;
            rawMatched_ = 0;
            state_ = State::RawText;
        }
    }

    void completeEndTag()
    {
        canonicalName();
        state_ = State::Text;
        textRun_ = 0;
        handOver();
        const bool wasRaw = rawTextOnTop();
        if (name_ == "html" || name_ == "body" || name_ == "head") {
            if (ctxt_->depth > 0) {
                out_ += "</" + name_ + ">";
            } else if (droppedBodies_ > 0) {
                --droppedBodies_;
            } else if (name_ == "html") {
                // The push parser reads nothing after the end of the
                // document: </html> closes what is open inside the <html>
                // (its <body> or <head>) and leaves it open.
                if (stack_.size() > 1 && endTagCloses(names_[static_cast<std::size_t>(stack_[1].name)]))
                    out_ += "</" + names_[static_cast<std::size_t>(stack_[1].name)] + ">";
            } else if (endTagCloses(name_)) {
                out_ += "</" + name_ + ">";
            }
        } else if (endTagCloses(name_)) {
            out_ += "</" + name_ + ">";
        }
        if (wasRaw) {
            handOver();
            if (rawTextOnTop()) {
                rawName_ = names_[static_cast<std::size_t>(stack_.back().name)];
                rawMatched_ = 0;
                state_ = State::RawText;
            }
        }
    }

    // Where the text of a reference goes, and how it is written there: an
    // address goes into an unquoted attribute value, which a blank, a quote
    // or '>' would end.
    void put(char c)
    {
        if (!inValue_) {
            out_ += c;
            ++textRun_;
            return;
        }
        if (!keepingHref_ || hrefCut_)
            return;
        switch (c) {
        case ' ': href_ += "&#x20;"; break;
        case '\t': href_ += "&#x9;"; break;
        case '\n': href_ += "&#xA;"; break;
        case '\r': href_ += "&#xD;"; break;
        case '>': href_ += "&gt;"; break;
        case '"': href_ += "&quot;"; break;
        case '\'': href_ += "&#x27;"; break;
        default: href_ += c;
        }
    }

    void putMarkup(std::string_view markup)
    {
        std::string& to = inValue_ ? href_ : out_;
        if (inValue_ && (!keepingHref_ || hrefCut_))
            return;
        to += markup;
    }

    // A numeric reference as browsers read it: none, zero, a surrogate and a
    // value past U+10FFFF stand for U+FFFD, a character XML has no place for
    // is itself; libxml2 would end the text or the address there.
    void endNumericReference()
    {
        if (refDigits_ == 0) {
            putMarkup("&amp;#");
            if (refHex_)
                put(refHexChar_);
        } else if (refValue_ == 0 || (refValue_ >= 0xD800 && refValue_ <= 0xDFFF) || refValue_ > 0x10FFFF) {
            putMarkup("\xEF\xBF\xBD");
        } else if (!isXmlChar(refValue_)) {
            std::string raw;
            appendUtf8(raw, refValue_);
            putMarkup(raw);
        } else {
            char text[16];
            std::snprintf(text, sizeof text, "&#x%X;", static_cast<unsigned>(refValue_));
            putMarkup(text);
        }
    }

    // A named reference that HTML defines becomes a numeric one; libxml2
    // would look each one up in its table from the start.
    void endNamedReference(bool terminated)
    {
        if (terminated && !refName_.empty()) {
            if (const char32_t value = entityValue(refName_)) {
                char text[16];
                std::snprintf(text, sizeof text, "&#x%X;", static_cast<unsigned>(value));
                putMarkup(text);
                return;
            }
        }
        putMarkup("&amp;");
        for (char c : refName_)
            put(c);
        if (terminated)
            put(';');
    }

    char32_t entityValue(const std::string& name)
    {
        if (name.size() > 8)
            return 0;
        if (const auto it = entities_.find(name); it != entities_.end())
            return it->second;
        const htmlEntityDesc* entity = htmlEntityLookup(xml(name.c_str()));
        const char32_t value = entity ? entity->value : 0;
        if (entities_.size() < 1024)
            entities_.emplace(name, value);
        return value;
    }

    enum class RefStep { More, EndedHere, EndedBefore };

    // One character of a reference: it goes on, ends with this character,
    // or ends before it.
    RefStep referenceChar(char c)
    {
        if (!refStarted_) {
            refStarted_ = true;
            if (c == '#') {
                refNumeric_ = true;
                return RefStep::More;
            }
        }
        if (refNumeric_) {
            if (refDigits_ == 0 && !refHex_ && (c == 'x' || c == 'X')) {
                refHex_ = true;
                refHexChar_ = c;
                return RefStep::More;
            }
            int digit = -1;
            if (isDigit(c))
                digit = c - '0';
            else if (refHex_ && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (refHex_ && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit >= 0) {
                ++refDigits_;
                if (refValue_ <= 0x10FFFF)
                    refValue_ = refValue_ * (refHex_ ? 16 : 10) + static_cast<char32_t>(digit);
                return RefStep::More;
            }
            endNumericReference();
            return c == ';' && refDigits_ > 0 ? RefStep::EndedHere : RefStep::EndedBefore;
        }
        if ((isAsciiLetter(c) || isDigit(c)) && refName_.size() < 32) {
            refName_ += c;
            return RefStep::More;
        }
        const bool terminated = c == ';' && !refName_.empty();
        endNamedReference(terminated);
        return terminated ? RefStep::EndedHere : RefStep::EndedBefore;
    }

    void startReference(State back)
    {
        refBack_ = back;
        refNumeric_ = refHex_ = refStarted_ = false;
        refDigits_ = 0;
        refValue_ = 0;
        refName_.clear();
        state_ = State::Reference;
    }

    void endReferenceAtEnd()
    {
        if (refNumeric_)
            endNumericReference();
        else
            endNamedReference(false);
        state_ = refBack_;
    }

    void startValue(bool href)
    {
        inValue_ = true;
        keepingHref_ = href;
        hrefCut_ = false;
        if (href) {
            href_.clear();
            hrefRaw_.clear();
        }
    }

    void valueChar(char c)
    {
        if (keepingHref_ && !hrefCut_) {
            if (hrefRaw_.size() < 64)
                hrefRaw_ += c;
            put(c);
            if (href_.size() > kRefusedAddressBytes && refusedScheme())
                hrefCut_ = true;
        }
    }

    // Whether the address begun in hrefRaw_ is surely not an absolute http,
    // https, ftp or file address, as bookAddress reads one; a reference
    // before its scheme's end leaves it undecided.
    bool refusedScheme() const
    {
        std::string scheme;
        std::size_t i = 0;
        while (i < hrefRaw_.size() && static_cast<unsigned char>(hrefRaw_[i]) <= 0x20)
            ++i;
        for (; i < hrefRaw_.size(); ++i) {
            const char c = hrefRaw_[i];
            if (c == '\t' || c == '\n' || c == '\r')
                continue;
            if (c == '&')
                return false;
            if (c == ':')
                return scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "file";
            // No scheme at all, or a longer one than those taken.
            if ((!isAsciiLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') || scheme.size() == 5)
                return true;
            scheme += lower(c);
        }
        return false;
    }

    void endValue()
    {
        inValue_ = false;
        keepingHref_ = false;
        attributeIsHref_ = false;
    }

    // libxml2 keeps the first of two attributes of one name.
    void endAttributeName()
    {
        attributeIsHref_ = attribute_ == "href" && !hrefTaken_;
        if (attribute_ == "href")
            hrefTaken_ = true;
    }

    void newTag()
    {
        name_.clear();
        href_.clear();
        hrefTaken_ = false;
        tagLine_ = line_;
    }

    // Everything of the text after '<' that turned out not to be markup.
    void literalLessThan()
    {
        out_ += "&lt;";
        textRun_ += 4;
    }

    void scan(std::string_view text)
    {
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            const char c = *p;
            switch (state_) {
            case State::Text: {
                // The bulk of a file: runs of text up to the next markup.
                const char* stop = p;
                while (stop < end && *stop != '<' && *stop != '&') {
                    if (*stop == '\n')
                        ++line_;
                    ++stop;
                }
                out_.append(p, static_cast<std::size_t>(stop - p));
                textRun_ += static_cast<std::size_t>(stop - p);
                p = stop;
                if (p == end)
                    break;
                if (*p == '<') {
                    newTag();
                    state_ = State::TagOpen;
                } else {
                    startReference(State::Text);
                }
                ++p;
                break;
            }
            case State::Reference:
                switch (referenceChar(c)) {
                case RefStep::More: ++p; break;
                case RefStep::EndedHere:
                    ++p;
                    state_ = refBack_;
                    break;
                case RefStep::EndedBefore: state_ = refBack_; break;
                }
                break;
            case State::TagOpen:
                if (isAsciiLetter(c)) {
                    state_ = State::TagName;
                } else if (c == '!') {
                    declaration_.clear();
                    state_ = State::Declaration;
                    ++p;
                } else if (c == '/') {
                    state_ = State::EndTagOpen;
                    ++p;
                } else if (c == '?') {
                    state_ = State::ProcessingOpen;
                    ++p;
                } else {
                    literalLessThan();
                    state_ = State::Text;
                }
                break;
            case State::Declaration:
                declaration_ += c;
                ++p;
                if (declaration_ == "--") {
                    dashes_ = 0;
                    state_ = State::Comment;
                } else if (declaration_.size() == 7 && ::strncasecmp(declaration_.c_str(), "DOCTYPE", 7) == 0) {
                    window_.clear();
                    literals_ = false;
                    state_ = State::Doctype;
                } else if (!std::string_view("--").starts_with(declaration_) &&
                           ::strncasecmp(declaration_.c_str(), "DOCTYPE", declaration_.size()) != 0) {
                    notMarkup("!" + declaration_);
                }
                break;
            case State::Comment: {
                if (c == '-') {
                    ++dashes_;
                    ++p;
                    break;
                }
                if (dashes_ >= 2 && (c == '>' || c == '!')) {
                    ++p;
                    state_ = c == '>' ? State::Text : State::CommentBang;
                    textRun_ = 0;
                    break;
                }
                // The body of a comment is passed over in bulk.
                dashes_ = 0;
                const char* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(end - p)));
                const char* stop = dash ? dash : end;
                line_ += std::count(p, stop, '\n');
                p = stop;
                break;
            }
            case State::CommentBang:
                dashes_ = 0;
                if (c == '>') {
                    state_ = State::Text;
                    textRun_ = 0;
                    ++p;
                } else {
                    state_ = State::Comment;
                }
                break;
            case State::Doctype:
                ++p;
                if (c == '\n')
                    ++line_;
                if (c == '>') {
                    state_ = State::Text;
                } else if (literals_ && (c == '"' || c == '\'')) {
                    quote_ = c;
                    state_ = State::DoctypeLiteral;
                } else {
                    window_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    if (window_.size() > 6)
                        window_.erase(0, 1);
                    if (window_ == "PUBLIC" || window_ == "SYSTEM")
                        literals_ = true;
                }
                break;
            case State::DoctypeLiteral:
                ++p;
                if (c == '\n')
                    ++line_;
                if (c == quote_)
                    state_ = State::Doctype;
                break;
            case State::ProcessingOpen:
                if (isNameStart(c) || static_cast<unsigned char>(c) >= 0x80) {
                    state_ = State::Processing;
                } else {
                    // libxml2 drops the "<?" of a processing instruction
                    // without a target and reads on as text.
                    state_ = State::Text;
                }
                break;
            case State::Processing:
                ++p;
                if (c == '\n')
                    ++line_;
                if (c == '>')
                    state_ = State::Text;
                break;
            case State::EndTagOpen:
                if (isNameStart(c)) {
                    name_.clear();
                    state_ = State::EndTagName;
                } else {
                    // "</" without a name is dropped; what follows is text.
                    state_ = State::Text;
                }
                break;
            case State::EndTagName:
                if (isNameChar(c) && name_.size() < kNameLength) {
                    name_ += lower(c);
                    ++p;
                } else {
                    state_ = State::EndTagRest;
                }
                break;
            case State::EndTagRest:
                ++p;
                if (c == '\n')
                    ++line_;
                if (c == '>')
                    completeEndTag();
                break;
            case State::TagName:
                if (isNameChar(c) && name_.size() < kNameLength) {
                    name_ += lower(c);
                    ++p;
                } else if (isNameChar(c)) {
                    attribute_.clear();
                    state_ = State::AttributeName;
                } else {
                    state_ = State::BeforeAttribute;
                }
                break;
            case State::BeforeAttribute:
                if (isBlank(c)) {
                    if (c == '\n')
                        ++line_;
                    ++p;
                } else if (c == '>') {
                    ++p;
                    completeStartTag(false);
                } else if (c == '/') {
                    ++p;
                    state_ = State::Slash;
                } else if (isNameStart(c)) {
                    attribute_.clear();
                    state_ = State::AttributeName;
                } else {
                    state_ = State::BogusAttribute;
                }
                break;
            case State::Slash:
                if (c == '>') {
                    ++p;
                    completeStartTag(true);
                } else {
                    state_ = State::BogusAttribute;
                }
                break;
            case State::BogusAttribute:
                if (isBlank(c)) {
                    state_ = State::BeforeAttribute;
                } else if (c == '>') {
                    state_ = State::BeforeAttribute;
                } else {
                    ++p;
                    if (c == '/')
                        state_ = State::BogusSlash;
                }
                break;
            case State::BogusSlash:
                if (c == '>') {
                    ++p;
                    completeStartTag(true);
                } else {
                    state_ = State::BogusAttribute;
                }
                break;
            case State::AttributeName:
                if (isNameChar(c) && attribute_.size() < kNameLength) {
                    attribute_ += lower(c);
                    ++p;
                } else if (isNameChar(c)) {
                    // libxml2 reads 100 characters of a name; the rest is
                    // the name of another attribute.
                    endAttributeName();
                    attribute_.clear();
                } else {
                    endAttributeName();
                    state_ = State::AfterAttributeName;
                }
                break;
            case State::AfterAttributeName:
                if (isBlank(c)) {
                    if (c == '\n')
                        ++line_;
                    ++p;
                } else if (c == '=') {
                    ++p;
                    state_ = State::BeforeValue;
                } else {
                    state_ = State::BeforeAttribute;
                }
                break;
            case State::BeforeValue:
                if (isBlank(c)) {
                    if (c == '\n')
                        ++line_;
                    ++p;
                } else if (c == '"' || c == '\'') {
                    quote_ = c;
                    ++p;
                    startValue(attributeIsHref_);
                    state_ = State::QuotedValue;
                } else {
                    startValue(attributeIsHref_);
                    state_ = State::UnquotedValue;
                }
                break;
            case State::QuotedValue:
                if (c == quote_) {
                    ++p;
                    endValue();
                    state_ = State::BeforeAttribute;
                } else if (c == '&' && keepingHref_) {
                    ++p;
                    startReference(State::QuotedValue);
                } else if (!keepingHref_ || hrefCut_) {
                    // An attribute that is left out is passed over in bulk.
                    const char* stop =
                        static_cast<const char*>(std::memchr(p, quote_, static_cast<std::size_t>(end - p)));
                    stop = stop ? stop : end;
                    line_ += std::count(p, stop, '\n');
                    p = stop;
                } else {
                    if (c == '\n')
                        ++line_;
                    valueChar(c);
                    ++p;
                }
                break;
            case State::UnquotedValue:
                if (isBlank(c) || c == '>') {
                    endValue();
                    state_ = State::BeforeAttribute;
                } else if (c == '&' && keepingHref_) {
                    ++p;
                    startReference(State::UnquotedValue);
                } else {
                    valueChar(c);
                    ++p;
                }
                break;
            case State::RawText: p = rawText(p, end); break;
            }
        }
    }

    // Passes over the body of a script or style up to "</" and its name,
    // where the end tag begins, as libxml2 does.
    const char* rawText(const char* p, const char* end)
    {
        while (p < end) {
            const char c = *p;
            if (rawMatched_ == 0) {
                const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
                const char* stop = lt ? lt : end;
                line_ += std::count(p, stop, '\n');
                p = stop;
                if (lt) {
                    rawMatched_ = 1;
                    ++p;
                }
                continue;
            }
            if (rawMatched_ == 1) {
                rawMatched_ = c == '/' ? 2 : 0;
                if (c == '/')
                    ++p;
                continue;
            }
            const std::size_t at = rawMatched_ - 2;
            if (lower(c) != rawName_[at]) {
                rawMatched_ = 0;
                continue;
            }
            ++p;
            if (++rawMatched_ - 2 == rawName_.size()) {
                name_ = rawName_;
                state_ = State::EndTagName;
                return p;
            }
        }
        return p;
    }

    // Markup that was none after all: "<" and what was read after it go on
    // as text.
    void notMarkup(const std::string& after)
    {
        literalLessThan();
        state_ = State::Text;
        scan(after);
    }

    void endOfInput()
    {
        switch (state_) {
        case State::Reference:
            endReferenceAtEnd();
            if (state_ == State::QuotedValue || state_ == State::UnquotedValue) {
                endValue();
                completeStartTag(false);
            }
            break;
        case State::TagOpen: literalLessThan(); break;
        case State::Declaration: notMarkup("!" + declaration_); break;
        case State::EndTagName:
        case State::EndTagRest: completeEndTag(); break;
        case State::QuotedValue:
        case State::UnquotedValue:
            endValue();
            completeStartTag(false);
            break;
        case State::AttributeName:
            endAttributeName();
            completeStartTag(false);
            break;
        case State::TagName:
        case State::BeforeAttribute:
        case State::Slash:
        case State::BogusAttribute:
        case State::BogusSlash:
        case State::AfterAttributeName:
        case State::BeforeValue: completeStartTag(false); break;
        default: break;
        }
        state_ = State::Text;
    }

    MarkupHandler& handler_;
    htmlParserCtxtPtr ctxt_ = nullptr;
    std::exception_ptr failure_;

    // What the parser has open, as its events tell.
    std::vector<Open> stack_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, int> ids_;
    std::vector<std::vector<std::size_t>> positions_;  // by name: where it is open
    std::array<std::vector<std::size_t>, 8> levels_;   // by end-tag priority: where such elements are open
    std::vector<std::size_t> links_;                   // where links are open
    std::size_t pendingStarts_ = 0;                    // start tags made but not yet read
    int droppedBodies_ = 0;

    // The filter.
    State state_ = State::Text;
    std::string out_;
    std::size_t textRun_ = 0;
    long line_ = 1;
    long tagLine_ = 1;
    std::string name_;
    std::string attribute_;
    bool attributeIsHref_ = false;
    bool hrefTaken_ = false;
    bool inValue_ = false;
    bool keepingHref_ = false;
    bool hrefCut_ = false;
    std::string href_;
    std::string hrefRaw_;
    char quote_ = 0;
    std::string declaration_;
    int dashes_ = 0;
    std::string window_;
    bool literals_ = false;
    std::string rawName_;
    std::size_t rawMatched_ = 0;
    State refBack_ = State::Text;
    bool refNumeric_ = false;
    bool refHex_ = false;
    char refHexChar_ = 'x';
    bool refStarted_ = false;
    int refDigits_ = 0;
    char32_t refValue_ = 0;
    std::string refName_;
    std::unordered_map<std::string, char32_t> entities_;
};

MarkupStream::MarkupStream(MarkupHandler& handler) : parser_(std::make_unique<Parser>(handler)) {}

MarkupStream::~MarkupStream() = default;

void MarkupStream::feed(std::string_view text)
{
    parser_->feed(text);
}

void MarkupStream::finish()
{
    parser_->finish();
}

}  // namespace navoki

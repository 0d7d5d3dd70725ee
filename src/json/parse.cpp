// The text parser and the tree of a parsed value.
#include "json/tree.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::json {

Position position_after(std::string_view text, std::size_t consumed) {
    consumed = std::min(consumed, text.size());
    Position p{1, 0};
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < consumed; ++k) {
        if (text[k] == '\n') {
            ++p.line;
            line_start = k + 1;
        }
    }
    p.column = static_cast<int>(consumed - line_start);
    return p;
}

// Returns the byte length of the UTF-8 sequence that starts at k, or 0 if it is malformed. Reads
// past the end yield 0, which fails the continuation ranges, so a sequence cut off by the end of
// the text also gives 0. A control byte counts as a valid length of 1; parse_string rejects those
// before it calls this.
std::size_t utf8_length_at(std::string_view s, std::size_t k) {
    auto byte = [&](std::size_t at) -> unsigned { return at < s.size() ? static_cast<unsigned char>(s[at]) : 0u; };
    auto cont = [&](std::size_t at, unsigned lo = 0x80, unsigned hi = 0xBF) {
        unsigned b = byte(at);
        return b >= lo && b <= hi;
    };
    unsigned b0 = byte(k);
    if (b0 < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII
    // characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(k + 1) ? 2 : 0;
    // After 0xE0 the second byte starts at 0xA0; a lower one would encode a code point below
    // U+0800, which has a shorter form.
    if (b0 == 0xE0) return cont(k + 1, 0xA0, 0xBF) && cont(k + 2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(k + 1) && cont(k + 2) ? 3 : 0;
    // After 0xED the second byte stops at 0x9F, which keeps out the surrogates U+D800 to U+DFFF.
    if (b0 == 0xED) return cont(k + 1, 0x80, 0x9F) && cont(k + 2) ? 3 : 0;
    // The narrowed second byte rules out overlong forms of code points below U+10000; the matching
    // bound for 0xF4 rules out values above U+10FFFF.
    if (b0 == 0xF0) return cont(k + 1, 0x90, 0xBF) && cont(k + 2) && cont(k + 3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return cont(k + 1) && cont(k + 2) && cont(k + 3) ? 4 : 0;
    if (b0 == 0xF4) return cont(k + 1, 0x80, 0x8F) && cont(k + 2) && cont(k + 3) ? 4 : 0;
    return 0;
}

namespace {

// Picks the shortest encoding for cp and does not check for surrogates, so parse_escape must have
// rejected or combined them first. For example, 0xE9 becomes the two bytes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A recursive-descent parser that records every value as a node. Positions of its errors are
// given as the number of bytes consumed when it stopped: `peek` errors stand on the offending byte,
// `here` errors just before it.
class TextParser {
public:
    TextParser(std::string_view text, Doc& doc, int max_nesting) : s_(text), doc_(doc), max_nesting_(max_nesting) {}

    std::optional<RecordError> run() {
        // Offsets and node indexes are held in 32 bits, with no_node as the marker for "none".
        // Each value takes at least one byte of text, so a text shorter than no_node cannot
        // produce an index that collides with the marker.
        if (s_.size() >= no_node) {
            fail_at("document too large", 0);
            return error_;
        }
        // A rough estimate to cut down on reallocation, not a limit. The vector can still grow
        // during the parse, which is why the code looks nodes up again by index after parsing
        // children.
        doc_.nodes.reserve(s_.size() / 32 + 16);
        std::uint32_t root = no_node;
        // The root is parsed with no_node as its parent. Whitespace may follow it, but any other
        // byte is an error, so "1 2" fails on the 2.
        if (parse_value(no_node, root)) {
            skip_ws();
            if (i_ < s_.size()) fail_peek("trailing characters");
        }
        return error_;
    }

private:
    // Returns false so that a caller can record the error and leave in one statement. Each level
    // above passes the false on without another fail call, so the innermost error is the one
    // reported.
    bool fail_at(std::string text, std::size_t consumed) {
        RecordError e;
        e.kind = ReadErrorKind::syntax;
        e.subject = std::move(text);
        e.position = position_after(s_, consumed);
        error_ = std::move(e);
        return false;
    }
    bool fail_peek(std::string text) { return fail_at(std::move(text), std::min(s_.size(), i_ + 1)); }
    bool fail_here(std::string text) { return fail_at(std::move(text), i_); }
    bool at_end() const { return i_ >= s_.size(); }
    // Has no bounds check; callers test at_end() first.
    char peek() const { return s_[i_]; }

    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++i_;
        }
    }

    // Must run before the value's first byte is consumed, because start is taken from i_. It
    // returns an index rather than a reference, since a later append can move the nodes. A
    // container is added before its children, so a parent's index is lower than theirs.
    std::uint32_t add_node(NodeType type, std::uint32_t parent) {
        auto index = static_cast<std::uint32_t>(doc_.nodes.size());
        Node& n = doc_.nodes.emplace_back();
        n.type = type;
        n.parent = parent;
        n.start = static_cast<std::uint32_t>(i_);
        return index;
    }

    // Skips leading whitespace and chooses the form from the first byte. On success, out is the
    // new node's index and i_ stands just past the value; whitespace after it is left to the
    // caller.
    bool parse_value(std::uint32_t parent, std::uint32_t& out) {
        skip_ws();
        if (at_end()) return fail_peek("EOF while parsing a value");
        switch (peek()) {
            case 'n': return parse_literal("null", NodeType::null, false, parent, out);
            case 't': return parse_literal("true", NodeType::boolean, true, parent, out);
            case 'f': return parse_literal("false", NodeType::boolean, false, parent, out);
            case '"': {
                out = add_node(NodeType::string, parent);
                std::string_view value;
                if (!parse_string(value)) return false;
                Node& n = doc_.nodes[out];
                n.str = value;
                // end is inclusive: it is the offset of the closing quote. For "ab" in quotes at
                // offset 0, start is 0 and end is 3.
                n.end = static_cast<std::uint32_t>(i_ - 1);
                return true;
            }
            case '[': return parse_array(parent, out);
            case '{': return parse_object(parent, out);
            default:
                if (peek() == '-' || is_digit(peek())) return parse_number(parent, out);
                return fail_peek("expected value");
        }
    }

    // Does not look at the byte after the word, so "nullx" matches here and the caller then fails
    // on the x, at the top level as trailing characters.
    bool parse_literal(std::string_view word, NodeType type, bool value, std::uint32_t parent, std::uint32_t& out) {
        out = add_node(type, parent);
        for (char expected : word) {
            if (at_end()) return fail_here("EOF while parsing a value");
            if (peek() != expected) {
                // Consuming the wrong byte first makes the reported position include it.
                ++i_;
                return fail_here("expected ident");
            }
            ++i_;
        }
        Node& n = doc_.nodes[out];
        n.boolean = value;
        n.end = static_cast<std::uint32_t>(i_ - 1);
        return true;
    }

    // Checks the JSON grammar by hand before converting, because std::from_chars alone would
    // accept forms such as "01". Integers that fit are stored exactly in u or i; the rest go
    // through the double conversion at the end. The caller guarantees that the first byte is a
    // minus sign or a digit.
    bool parse_number(std::uint32_t parent, std::uint32_t& out) {
        out = add_node(NodeType::number, parent);
        const std::size_t start = i_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++i_;
            if (at_end()) return fail_here("EOF while parsing a value");
        }
        const std::size_t int_start = i_;
        if (peek() == '0') {
            ++i_;
            // A leading zero must stand alone: "0" and "0.5" pass, while "01" fails on the 1.
            if (!at_end() && is_digit(peek())) return fail_peek("invalid number");
        } else if (is_digit(peek())) {
            while (!at_end() && is_digit(peek())) ++i_;
        } else {
            return fail_peek("invalid number");
        }
        const std::size_t int_end = i_;
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++i_;
            if (at_end()) return fail_here("EOF while parsing a value");
            if (!is_digit(peek())) return fail_peek("invalid number");
            while (!at_end() && is_digit(peek())) ++i_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            // An exponent makes the number floating-point even when its value is whole, so 1e2 is
            // stored in d as 100.0 and not as an integer.
            is_float = true;
            ++i_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
            if (at_end()) return fail_here("EOF while parsing a value");
            if (!is_digit(peek())) return fail_peek("invalid number");
            while (!at_end() && is_digit(peek())) ++i_;
        }
        Node& n = doc_.nodes[out];
        n.end = static_cast<std::uint32_t>(i_ - 1);
        if (!is_float) {
            std::uint64_t magnitude = 0;
            // Reads the digits without the sign, so that the magnitude 2^63 of the lowest int64
            // fits. On overflow ec is set and control falls through to the double conversion.
            auto [ptr, ec] = std::from_chars(s_.data() + int_start, s_.data() + int_end, magnitude);
            if (ec == std::errc() && ptr == s_.data() + int_end) {
                if (!negative) {
                    n.type = NodeType::unsigned_integer;
                    n.u = magnitude;
                    return true;
                }
                // Minus zero has no integer form; it stays the floating-point number it names.
                if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                    n.type = NodeType::signed_integer;
                    // 2^63 does not fit in int64_t and so cannot be cast and negated;
                    // -9223372036854775808 is mapped straight to the minimum.
                    n.i = magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                                : -static_cast<std::int64_t>(magnitude);
                    return true;
                }
            }
            // An integer beyond 64 bits is read as the floating-point number nearest to it.
        }
        double value = 0;
        // Starts at the sign, unlike the integer conversion, so "-0" comes out as -0.0.
        auto [ptr, ec] = std::from_chars(s_.data() + start, s_.data() + i_, value);
        if (ec == std::errc::result_out_of_range) {
            // from_chars reports too large and too small with the same error code and leaves value
            // untouched. The decimal exponent separates them: 1e-400 gives -400 and reads as zero
            // with its sign kept, while 1e400 gives 400 and is refused.
            if (magnitude_exponent(start) < 0) {
                value = negative ? -0.0 : 0.0;
            } else {
                return fail_here("number out of range");
            }
        } else if (ec != std::errc() || ptr != s_.data() + i_) {
            return fail_here("invalid number");
        }
        n.type = NodeType::number;
        n.d = value;
        return true;
    }

    // The decimal exponent of the leading significant digit of the number at `start`, enough to
    // tell a number too small to hold (read as zero) from one too large (an error).
    long magnitude_exponent(std::size_t start) const {
        // Adds the place of the first significant digit to the written exponent. For -0.0012e-400,
        // the first nonzero digit is third after the point, so lead is -3 and the result is -403.
        // For 123e400, three integer digits give a lead of 2 and the result is 402.
        std::size_t k = start;
        if (s_[k] == '-') ++k;
        long exponent = 0;
        long lead = 0;
        bool seen_digit = false;
        long int_digits = 0;
        for (; k < i_ && is_digit(s_[k]); ++k) {
            if (s_[k] != '0' || seen_digit) {
                seen_digit = true;
                ++int_digits;
            }
        }
        if (seen_digit) {
            lead = int_digits - 1;
        } else if (k < i_ && s_[k] == '.') {
            long position = 0;
            for (++k; k < i_ && is_digit(s_[k]); ++k) {
                ++position;
                if (s_[k] != '0' && !seen_digit) {
                    seen_digit = true;
                    lead = -position;
                }
            }
        }
        while (k < i_ && s_[k] != 'e' && s_[k] != 'E') ++k;
        if (k < i_) {
            ++k;
            bool negative = false;
            if (s_[k] == '+' || s_[k] == '-') negative = s_[k++] == '-';
            for (; k < i_; ++k) {
                // The cap is far beyond any lead that a text with 32-bit offsets can produce, so a
                // clipped exponent still gives the sum the right sign, which is what the caller
                // tests.
                exponent = std::min(exponent * 10 + (s_[k] - '0'), 1L << 40);
            }
            if (negative) exponent = -exponent;
        }
        return lead + exponent;
    }

    // Reads a string starting at its opening quote; escapes are decoded into doc_.decoded.
    bool parse_string(std::string_view& out) {
        // On success i_ stands after the closing quote. Without escapes, out is a view into the
        // source text; with escapes, it is a view of a string in doc_.decoded, so that string must
        // stay in place while more are added.
        ++i_;
        const std::size_t start = i_;
        // Start of the plain bytes not yet copied to the buffer. For a\nb, "a" is copied at the
        // backslash, the newline is decoded, run moves to the b, and "b" is copied at the closing
        // quote.
        std::size_t run = start;
        std::string* buffer = nullptr;
        while (true) {
            if (at_end()) return fail_here("EOF while parsing a string");
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                if (buffer) {
                    buffer->append(s_.substr(run, i_ - run));
                    out = *buffer;
                } else {
                    out = s_.substr(start, i_ - start);
                }
                ++i_;
                return true;
            }
            if (c == '\\') {
                // The buffer is made at the first escape, so strings without one cost no copy. At
                // that point run still equals start, so the append that follows brings over the
                // whole prefix.
                if (!buffer) buffer = &doc_.decoded.emplace_back();
                buffer->append(s_.substr(run, i_ - run));
                ++i_;
                if (!parse_escape(*buffer)) return false;
                run = i_;
                continue;
            }
            if (c < 0x20) {
                ++i_;
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            }
            std::size_t length = utf8_length_at(s_, i_);
            if (length == 0) {
                ++i_;
                return fail_here("invalid unicode code point");
            }
            i_ += length;
        }
    }

    // Reads exactly four hex digits, most significant first. Each byte is consumed before it is
    // judged, so an error position includes the bad digit.
    bool parse_hex4(std::uint32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return fail_here("EOF while parsing a string");
            int v = base::hex_digit_value(peek());
            ++i_;
            if (v < 0) return fail_here("invalid escape");
            out = out * 16 + static_cast<std::uint32_t>(v);
        }
        return true;
    }

    // Called with i_ just past the backslash; on success i_ stands after the whole escape,
    // including both halves of a surrogate pair.
    bool parse_escape(std::string& out) {
        if (at_end()) return fail_here("EOF while parsing a string");
        char c = peek();
        ++i_;
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return fail_here("invalid escape");
        }
        std::uint32_t unit = 0;
        if (!parse_hex4(unit)) return false;
        // A low surrogate has meaning only after a high one, so it is refused when it comes first.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here("invalid unicode code point");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                return fail_here("lone leading surrogate in hex escape");
            }
            i_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail_here("invalid unicode code point");
            // Each half carries ten bits. D83D followed by DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        return true;
    }

    // Called while i_ is still on the opening bracket and before a node is added, so the error
    // points at the bracket that goes too deep. With a limit of 2, "[[1]]" passes and a third open
    // bracket fails. The count is not undone on failure, since the parse ends there.
    bool enter() {
        // The limit also bounds the walkers' recursion.
        if (++depth_ > max_nesting_) return fail_peek("recursion limit exceeded");
        return true;
    }

    // Appends child to the parent's sibling chain in source order. last is the chain's tail, held
    // by the caller and starting as no_node, so an append needs no walk along the chain.
    void link(std::uint32_t parent, std::uint32_t& last, std::uint32_t child) {
        if (last == no_node)
            doc_.nodes[parent].first = child;
        else
            doc_.nodes[last].next = child;
        last = child;
        ++doc_.nodes[parent].count;
    }

    // The array's own index is set before its elements are parsed, because they record it as their
    // parent. An element is linked once it has parsed in full.
    bool parse_array(std::uint32_t parent, std::uint32_t& out) {
        if (!enter()) return false;
        out = add_node(NodeType::array, parent);
        ++i_;
        std::uint32_t last = no_node;
        skip_ws();
        if (at_end()) return fail_peek("EOF while parsing a list");
        if (peek() != ']') {
            while (true) {
                std::uint32_t child = no_node;
                if (!parse_value(out, child)) return false;
                link(out, last, child);
                skip_ws();
                if (at_end()) return fail_peek("EOF while parsing a list");
                if (peek() == ']') break;
                if (peek() != ',') return fail_peek("expected `,` or `]`");
                ++i_;
                skip_ws();
                if (at_end()) return fail_peek("EOF while parsing a value");
                // Checked here so that "[1,]" is reported as a trailing comma; parse_value would
                // call the bracket a missing value.
                if (peek() == ']') return fail_peek("trailing comma");
            }
        }
        // Taken before the bracket is consumed, so end is the offset of the closing bracket. The
        // node is looked up by index again because the children may have moved it.
        doc_.nodes[out].end = static_cast<std::uint32_t>(i_);
        ++i_;
        --depth_;
        return true;
    }

    // Follows the same steps as parse_array, but a key gets no node of its own: its text and end
    // offset are stored on the node of its value. Duplicate keys are not merged, so {"a":1,"a":2}
    // has two children and a count of 2.
    bool parse_object(std::uint32_t parent, std::uint32_t& out) {
        if (!enter()) return false;
        out = add_node(NodeType::object, parent);
        ++i_;
        std::uint32_t last = no_node;
        skip_ws();
        if (at_end()) return fail_peek("EOF while parsing an object");
        if (peek() != '}') {
            while (true) {
                if (peek() != '"') return fail_peek("key must be a string");
                std::string_view key;
                if (!parse_string(key)) return false;
                // parse_string leaves i_ one past the closing quote, so this is the offset of that
                // quote.
                auto key_end = static_cast<std::uint32_t>(i_ - 1);
                skip_ws();
                if (at_end()) return fail_peek("EOF while parsing an object");
                if (peek() != ':') return fail_peek("expected `:`");
                ++i_;
                std::uint32_t child = no_node;
                if (!parse_value(out, child)) return false;
                // The key can be stored only now, because parse_value creates the child node.
                doc_.nodes[child].key = key;
                doc_.nodes[child].key_end = key_end;
                link(out, last, child);
                skip_ws();
                if (at_end()) return fail_peek("EOF while parsing an object");
                if (peek() == '}') break;
                if (peek() != ',') return fail_peek("expected `,` or `}`");
                ++i_;
                skip_ws();
                if (at_end()) return fail_peek("EOF while parsing a value");
                if (peek() == '}') return fail_peek("trailing comma");
            }
        }
        doc_.nodes[out].end = static_cast<std::uint32_t>(i_);
        ++i_;
        --depth_;
        return true;
    }

    std::string_view s_;
    Doc& doc_;
    // Offset of the next unread byte; it moves forward only.
    std::size_t i_ = 0;
    int max_nesting_;
    // Number of arrays and objects open at this point, compared with max_nesting_ in enter().
    int depth_ = 0;
    // Stays empty unless a fail call sets it; run() returns it as the outcome.
    std::optional<RecordError> error_;
};

// Fills the node of one parsed value; containers get their children later.
void fill_from_value(Node& n, const nlohmann::json& v) {
    using Type = nlohmann::json::value_t;
    // A pointer into the caller's value, which must therefore outlive the node and must not be
    // changed in ways that move its parts.
    n.origin = &v;
    switch (v.type()) {
        case Type::boolean:
            n.type = NodeType::boolean;
            n.boolean = v.get<bool>();
            break;
        case Type::number_unsigned:
            n.type = NodeType::unsigned_integer;
            n.u = v.get<std::uint64_t>();
            break;
        case Type::number_integer: {
            auto i = v.get<std::int64_t>();
            // Non-negative integers are stored as unsigned whichever way the library holds them.
            // This matches the text parser, so 5 has the same node type from either source.
            if (i >= 0) {
                n.type = NodeType::unsigned_integer;
                n.u = static_cast<std::uint64_t>(i);
            } else {
                n.type = NodeType::signed_integer;
                n.i = i;
            }
            break;
        }
        case Type::number_float: {
            // JSON has no text for a number that is not finite; such a value reads as the null it
            // would be written as.
            double d = v.get<double>();
            n.type = std::isfinite(d) ? NodeType::number : NodeType::null;
            n.d = std::isfinite(d) ? d : 0.0;
            break;
        }
        case Type::string:
            n.type = NodeType::string;
            n.str = v.get_ref<const std::string&>();
            break;
        case Type::array:
            n.type = NodeType::array;
            // The full count is set here in advance, so build_from_value links children without
            // counting them; the text parser counts in link() instead.
            n.count = static_cast<std::uint32_t>(v.size());
            break;
        case Type::object:
            n.type = NodeType::object;
            n.count = static_cast<std::uint32_t>(v.size());
            break;
        // Covers null and the library's remaining kinds, such as binary, which have no JSON form
        // of their own.
        default: n.type = NodeType::null; break;
    }
}

}  // namespace

// Returns nothing on success. After an error, doc keeps the nodes added before the parser stopped,
// so a caller must check the result before using the tree.
std::optional<RecordError> parse_text(std::string_view text, Doc& doc, int max_nesting) {
    doc.text = text;
    doc.from_text = true;
    return TextParser(text, doc, max_nesting).run();
}

// doc.nodes must be empty on entry, because the root is filled and linked as index 0. The walk is
// depth-first, so nodes get the same order as in parse_text: [[1],2] yields the outer array, the
// inner array, 1 and then 2.
void build_from_value(const nlohmann::json& value, Doc& doc) {
    doc.from_text = false;
    doc.nodes.emplace_back();
    fill_from_value(doc.nodes[0], value);
    // An explicit stack instead of recursion: a value handed over in memory may nest deeper than
    // any text the parser would accept.
    struct Frame {
        std::uint32_t node;
        nlohmann::json::const_iterator it;
        nlohmann::json::const_iterator end;
        // Tail of this container's sibling chain; no_node until its first child is linked.
        std::uint32_t last = no_node;
    };
    std::vector<Frame> stack;
    if (value.is_structured()) stack.push_back({0, value.cbegin(), value.cend()});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.it == top.end) {
            stack.pop_back();
            continue;
        }
        const nlohmann::json& child_value = top.it.value();
        std::string_view key;
        // key() is valid only on object iterators and throws for arrays, so array elements keep an
        // empty key.
        if (doc.nodes[top.node].type == NodeType::object) key = top.it.key();
        // Advanced before anything is pushed, because a push can move the frames and leave top
        // dangling. child_value is unaffected, as it refers to the value itself.
        ++top.it;
        // The size before the append is the index the new node will get.
        auto child = static_cast<std::uint32_t>(doc.nodes.size());
        doc.nodes.emplace_back();
        Node& n = doc.nodes.back();
        n.parent = top.node;
        n.key = key;
        fill_from_value(n, child_value);
        if (top.last == no_node)
            doc.nodes[top.node].first = child;
        else
            doc.nodes[top.last].next = child;
        // The last use of top in this pass; it has to come before the push below for the same
        // reason as the iterator step.
        top.last = child;
        if (child_value.is_structured() && !child_value.empty())
            stack.push_back({child, child_value.cbegin(), child_value.cend()});
    }
}

}  // namespace qb::json

// The document the record walkers read: one node per JSON value, kept in one vector, with the
// byte offsets that error positions are computed from. Private to json/.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace qb::json {

// The JSON kinds, with integers kept apart from other numbers.
enum class NodeType : std::uint8_t { null, boolean, unsigned_integer, signed_integer, number, string, array, object };

// The index that stands for "no node".
inline constexpr std::uint32_t no_node = UINT32_MAX;

class Node {
public:
    NodeType type = NodeType::null;
    bool boolean = false;
    std::uint32_t parent = no_node;
    // The first element or member of an array or object, and the next one after this node.
    std::uint32_t first = no_node;
    std::uint32_t next = no_node;
    // How many elements or members an array or object has.
    std::uint32_t count = 0;
    // Offsets of the first and last byte of the value and of the closing quote of its key; text only.
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t key_end = 0;
    union {
        std::uint64_t u;
        std::int64_t i;
        double d;
    };
    // A string's value (decoded) and, for a member of an object, its key (decoded).
    std::string_view str;
    std::string_view key;
    // The value the node was built from, for reads from a parsed value.
    const nlohmann::json* origin = nullptr;

    Node() : u(0) {}
};

// A whole document: its text (empty for a parsed value), its nodes (the root first) and the strings
// whose escapes had to be decoded.
struct Doc {
    std::string_view text;
    bool from_text = false;
    std::vector<Node> nodes;
    std::deque<std::string> decoded;
};

// Parses JSON text in one pass; a text that is not well-formed, or that nests more than
// `max_nesting` arrays and objects in one another, comes back as its syntax error.
std::optional<RecordError> parse_text(std::string_view text, Doc& doc, int max_nesting);
// The tree of a parsed value; it has no positions and each object key occurs once.
void build_from_value(const nlohmann::json& value, Doc& doc);
// The length of the UTF-8 sequence starting at byte `k`, or 0 when the bytes there are not UTF-8.
std::size_t utf8_length_at(std::string_view s, std::size_t k);
// The line and column after the first `consumed` bytes of `text`.
Position position_after(std::string_view text, std::size_t consumed);

// Which offset of a node an error's position is taken from.
enum class At {
    after_value,   // just after the value's last byte: scalars read, closing brackets met
    before_value,  // just before it: an array or object met where a scalar was expected
    after_key,     // just after the member's key
    at_value,      // on the value's first byte, not yet read
};

class Reader {
public:
    explicit Reader(const Doc& doc) : doc(doc) {}

    const Doc& doc;
    // Inside a union read from text: the union's node. Its members had to be gathered whole before
    // the `type` could be known, so every error inside it stands where the union ends, and the
    // texts are those of a parsed value.
    std::uint32_t buffered = no_node;
    std::optional<RecordError> error;

    // True while reading straight from text (positions at the value, text-only error texts).
    bool streaming() const { return doc.from_text && buffered == no_node; }
    const Node& node(std::uint32_t index) const { return doc.nodes[index]; }
    std::uint32_t index_of(const Node& n) const { return static_cast<std::uint32_t>(&n - doc.nodes.data()); }

    // Records the first error and returns false; `key` extends the path for a missing key.
    bool fail(ReadErrorKind kind, std::string subject, std::string expected, const Node& at_node, At at,
              std::string_view key = {});
    bool invalid_type(const Node& n, std::string_view expected);
    bool invalid_value(const Node& n, std::string_view expected);
    bool invalid_length(std::size_t count, std::string expected, const Node& n);
    bool syntax(std::string text, const Node& n, At at);

private:
    std::string path_of(const Node& n, std::string_view key) const;
};

// How a value found is named in invalid-type and invalid-value errors.
std::string describe(const Node& n);

}  // namespace qb::json

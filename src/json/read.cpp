// The generic reader: records, unions, enumerations and the value kinds, walked over the tree
// of a text or of a parsed value, and the one place where error texts are rendered.
#include "json/json.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/path.hpp"
#include "json/quote.hpp"
#include "json/tree.hpp"

namespace qb::json {

// Turns a node tree into program values, guided by tables of fields, alternatives and names, and
// renders a failure as text. The two entry points at the end build a Doc, from text or from a
// parsed value, wrap it in a Reader and pass the root node to a callback, which works its way down
// through the record, union, enumeration and value readers. Failures found here end in
// Reader::fail, which returns false so that callers can hand the result straight up. The Reader
// carries the shared state: the first error, and the union that error positions are currently tied
// to. Nodes are reached by index and by reference into one vector, so the tree must not change
// during a read.
std::string RecordError::message() const {
    switch (kind) {
        case ReadErrorKind::missing_field: return "missing field `" + subject + "`";
        case ReadErrorKind::duplicate_field: return "duplicate field `" + subject + "`";
        case ReadErrorKind::unknown_variant: return "unknown variant `" + subject + "`, expected " + expected;
        case ReadErrorKind::invalid_type: return "invalid type: " + subject + ", expected " + expected;
        case ReadErrorKind::invalid_value: return "invalid value: " + subject + ", expected " + expected;
        case ReadErrorKind::invalid_length: return "invalid length " + subject + ", expected " + expected;
        // These two kinds carry their finished sentence in `subject`; `expected` is not used for
        // them.
        case ReadErrorKind::syntax:
        case ReadErrorKind::custom: return subject;
    }
    // Each case above returns, so this is reached only for a kind that has no case.
    return subject;
}

// A read from a parsed value sets no position, so the bare message is returned for it. The path is
// not part of either text.
std::string RecordError::text() const {
    if (!position) return message();
    return fmt::format("{} at line {} column {}", message(), position->line, position->column);
}

std::string escaped_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

namespace {

// "`a` or `b`", "one of `a`, `b`, `c`": the names an unknown variant could have been.
std::string expected_names(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    // Three or more names are listed here; an empty list also lands here and gives just the
    // opening words.
    std::string out = "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += ", ";
        out += fmt::format("`{}`", names[k]);
    }
    return out;
}

std::string element_count_text(std::size_t count) {
    return fmt::format("{} {}", count, count == 1 ? "element" : "elements");
}

// The record's text in length errors: "struct Layer with 18 elements" or, for a variant,
// "struct variant LayerMask::Rounded with 1 element".
std::string length_expectation(const Record& record, std::string_view union_name) {
    // An empty union name marks a plain record. The count covers all fields of the record,
    // including those that may be left out.
    if (union_name.empty())
        return fmt::format("struct {} with {}", record.name, element_count_text(record.fields.size()));
    return fmt::format("struct variant {}::{} with {}", union_name, record.name,
                       element_count_text(record.fields.size()));
}

// Which fields of a record have been met; records rarely have more than 64.
class SeenFields {
public:
    // Up to 64 fields are tracked in the bit mask without an allocation; from 65 on the vector
    // takes over. Whether the vector is empty is what test and set go by. The index must be below
    // `count`, because a shift by 64 or more is undefined.
    explicit SeenFields(std::size_t count) {
        if (count > 64) many_.assign(count, false);
    }
    bool test(std::size_t k) const { return many_.empty() ? (bits_ >> k) & 1u : many_[k]; }
    void set(std::size_t k) {
        if (many_.empty())
            bits_ |= std::uint64_t{1} << k;
        else
            many_[k] = true;
    }

private:
    std::uint64_t bits_ = 0;
    std::vector<bool> many_;
};

// Compares keys exactly, one after the other. The size of the field list means "not found", so
// callers must check for it before they index.
std::size_t find_field(const Record& record, std::string_view key) {
    for (std::size_t k = 0; k < record.fields.size(); ++k)
        if (record.fields[k].key == key) return k;
    return record.fields.size();
}

// Walks the members in document order, so the first bad member decides the error, and looks for
// missing fields only once all members have been read. A field that is absent and not required
// keeps whatever `out` already held. After a failure `out` may be partly filled.
bool read_members(Reader& r, const Node& object, const Record& record, void* out, bool skip_type) {
    SeenFields seen(record.fields.size());
    for (std::uint32_t c = object.first; c != no_node; c = r.node(c).next) {
        const Node& member = r.node(c);
        // read_union has already used the tag. A plain record passes false, so there a field
        // called "type" is read like any other.
        if (skip_type && member.key == "type") continue;
        std::size_t k = find_field(record, member.key);
        if (k == record.fields.size()) continue;  // a key the record does not have
        // Checked before the value is read, so a repeated key fails even if its second value is
        // fine. Repeated keys that the record does not have were skipped above and raise no error.
        if (seen.test(k))
            return r.fail(ReadErrorKind::duplicate_field, std::string(member.key), {}, member, At::after_key);
        // Marked before the null test: a member written as null counts as present, which satisfies
        // a required field and makes a second occurrence a duplicate.
        seen.set(k);
        if (record.fields[k].null_reads_default && is_null(member)) continue;
        if (!record.fields[k].read(r, member, out)) return false;
    }
    // Missing fields are reported in the record's order. The error stands at the object, as the
    // field has no node of its own, and the key is passed separately to complete the path.
    for (std::size_t k = 0; k < record.fields.size(); ++k) {
        const Field& f = record.fields[k];
        if (!seen.test(k) && f.required)
            return r.fail(ReadErrorKind::missing_field, std::string(f.key), {}, object, At::after_value, f.key);
    }
    return true;
}

// Reads the fields from the elements starting at `element`, which is left on the first element
// that no field took.
bool read_positional(Reader& r, const Node& array, std::uint32_t& element, const Record& record, void* out,
                     std::string_view union_name) {
    // Field k takes element k. With three fields and two elements, the third field finds no
    // element: if it is required in arrays the error is "invalid length 2", otherwise it keeps its
    // present value. Elements left over are for the caller to judge.
    for (std::size_t k = 0; k < record.fields.size(); ++k) {
        const Field& f = record.fields[k];
        if (element == no_node) {
            // `k` is the number of fields already filled, so for a union the leading tag is not
            // counted.
            if (f.required_in_array) return r.invalid_length(k, length_expectation(record, union_name), array);
            continue;
        }
        // A null that stands for the default is not read, but it still uses up its place, so the
        // later fields stay aligned with their elements.
        if (!(f.null_reads_default && is_null(r.node(element))) && !f.read(r, r.node(element), out)) return false;
        element = r.node(element).next;
    }
    return true;
}

// Everything inside a union read from text stands where the union ends (see Reader::buffered).
class BufferedScope {
public:
    BufferedScope(Reader& r, const Node& n) : reader_(r), saved_(r.buffered) {
        // Only the outermost union sets the mark. A nested one finds it set and leaves it, so its
        // errors are placed at the end of the outer union. Reads from a parsed value have no
        // positions and leave it alone.
        if (r.doc.from_text && r.buffered == no_node) r.buffered = r.index_of(n);
    }
    // Puts back the earlier mark, so that values following the outermost union report their own
    // positions again. An error raised inside has its position worked out already in Reader::fail.
    ~BufferedScope() { reader_.buffered = saved_; }
    BufferedScope(const BufferedScope&) = delete;
    BufferedScope& operator=(const BufferedScope&) = delete;

private:
    Reader& reader_;
    std::uint32_t saved_;
};

nlohmann::json free_value_of(const Reader& r, const Node& n) {
    // A node that knows its source value is copied whole in one step; the walk below builds the
    // value from the nodes themselves.
    if (n.origin) return *n.origin;
    switch (n.type) {
        case NodeType::null: return nullptr;
        case NodeType::boolean: return n.boolean;
        case NodeType::unsigned_integer: return n.u;
        case NodeType::signed_integer: return n.i;
        case NodeType::number: return n.d;
        // The node holds only a view, and the document ends with the read, so the result needs its
        // own copy.
        case NodeType::string: return std::string(n.str);
        case NodeType::array: {
            // The recursion goes one level deeper for each nested array or object; for text the
            // parser's nesting limit bounds it.
            auto out = nlohmann::json::array();
            for (std::uint32_t c = n.first; c != no_node; c = r.node(c).next)
                out.push_back(free_value_of(r, r.node(c)));
            return out;
        }
        case NodeType::object: {
            auto out = nlohmann::json::object();
            for (std::uint32_t c = n.first; c != no_node; c = r.node(c).next)
                out[std::string(r.node(c).key)] = free_value_of(r, r.node(c));  // the last of a repeated key wins
            return out;
        }
    }
    return nullptr;
}

}  // namespace

// Scalars show their value, containers only their kind. The number 1 written as a float appears as
// floating point `1.0`, since number_text keeps a fraction for it.
std::string describe(const Node& n) {
    switch (n.type) {
        case NodeType::null: return "null";
        case NodeType::boolean: return n.boolean ? "boolean `true`" : "boolean `false`";
        case NodeType::unsigned_integer: return fmt::format("integer `{}`", n.u);
        case NodeType::signed_integer: return fmt::format("integer `{}`", n.i);
        case NodeType::number: return fmt::format("floating point `{}`", number_text(n.d));
        case NodeType::string: return "string " + escaped_quoted(n.str);
        case NodeType::array: return "sequence";
        case NodeType::object: return "map";
    }
    return "null";
}

// ---------------------------------------------------------------------------------------------
// Reader

std::string Reader::path_of(const Node& n, std::string_view key) const {
    // Collects the parts from the failing node up to the root and joins them in reverse. For
    // member "x" in the second element of "layers" the parts are "x", "[1]", "layers", which gives
    // layers[1].x.
    std::vector<std::string> parts;
    if (!key.empty()) parts.emplace_back(key);
    std::uint32_t index = index_of(n);
    while (node(index).parent != no_node) {
        const Node& child = node(index);
        const Node& parent = node(child.parent);
        if (parent.type == NodeType::object) {
            parts.emplace_back(child.key);
        } else {
            // A node does not store its position in the array, so the siblings before it are
            // counted. That walk is paid for only when an error is recorded.
            std::size_t position = 0;
            for (std::uint32_t c = parent.first; c != index; c = node(c).next) ++position;
            parts.push_back(fmt::format("[{}]", position));
        }
        index = child.parent;
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        // Array positions attach without a dot, and the first part gets none either. An empty key
        // does no harm here, because index 0 of an empty std::string is the null character.
        if (!out.empty() && (*it)[0] != '[') out += '.';
        out += *it;
    }
    return out;
}

bool Reader::fail(ReadErrorKind kind, std::string subject, std::string expected, const Node& at_node, At at,
                  std::string_view key) {
    // The first error wins: later calls change nothing and still return false. The error is not
    // cleared here, so a Reader serves for one read.
    if (error) return false;
    RecordError e;
    e.kind = kind;
    e.subject = std::move(subject);
    e.expected = std::move(expected);
    e.path = path_of(at_node, key);
    if (doc.from_text) {
        // The number of bytes that lie before the reported position. In [1,"x"] the string starts
        // at offset 3 and ends at 5, so before_value gives 3, at_value 4 and after_value 6.
        std::size_t consumed = 0;
        // Inside a union the requested `at` is ignored and the position is just after the union's
        // closing bracket.
        if (buffered != no_node) {
            consumed = node(buffered).end + 1;
        } else {
            switch (at) {
                case At::after_value: consumed = at_node.end + 1; break;
                case At::before_value: consumed = at_node.start; break;
                case At::after_key: consumed = at_node.key_end + 1; break;
                case At::at_value: consumed = at_node.start + 1; break;
            }
        }
        e.position = position_after(doc.text, consumed);
    }
    error = std::move(e);
    return false;
}

bool Reader::invalid_type(const Node& n, std::string_view expected) {
    // An array or object is recognised by its opening bracket, before anything of it is read.
    At at = (n.type == NodeType::array || n.type == NodeType::object) ? At::before_value : At::after_value;
    return fail(ReadErrorKind::invalid_type, describe(n), std::string(expected), n, at);
}

bool Reader::invalid_value(const Node& n, std::string_view expected) {
    return fail(ReadErrorKind::invalid_value, describe(n), std::string(expected), n, At::after_value);
}

// The count becomes the subject of the message, so the caller chooses what is counted, such as
// fields filled or elements found.
bool Reader::invalid_length(std::size_t count, std::string expected, const Node& n) {
    return fail(ReadErrorKind::invalid_length, std::to_string(count), std::move(expected), n, At::after_value);
}

bool Reader::syntax(std::string text, const Node& n, At at) {
    return fail(ReadErrorKind::syntax, std::move(text), {}, n, at);
}

bool fail_invalid_type(Reader& reader, const Node& node, std::string_view expected) {
    return reader.invalid_type(node, expected);
}

// The message is shown as given, with the position after the value if the read is from text.
bool fail_custom(Reader& reader, const Node& node, std::string message) {
    return reader.fail(ReadErrorKind::custom, std::move(message), {}, node, At::after_value);
}

// ---------------------------------------------------------------------------------------------
// Value kinds

bool is_null(const Node& node) { return node.type == NodeType::null; }

bool read_bool(Reader& r, const Node& n, bool& out) {
    // Nothing is converted: the number 1 and the string "true" both fail as an invalid type.
    if (n.type != NodeType::boolean) return r.invalid_type(n, "a boolean");
    out = n.boolean;
    return true;
}

// With a maximum of 255, 256 fails as an invalid value, while 3.0 is not an integer node and fails
// as an invalid type. `out` is written only on success.
bool read_unsigned(Reader& r, const Node& n, std::uint64_t max, std::string_view name, std::uint64_t& out) {
    switch (n.type) {
        case NodeType::unsigned_integer:
            if (n.u > max) return r.invalid_value(n, name);
            out = n.u;
            return true;
        // Still an integer, but one the unsigned range does not take, hence a value error instead
        // of a type error.
        case NodeType::signed_integer: return r.invalid_value(n, name);
        default: return r.invalid_type(n, name);
    }
}

bool read_signed(Reader& r, const Node& n, std::int64_t min, std::int64_t max, std::string_view name,
                 std::int64_t& out) {
    switch (n.type) {
        case NodeType::unsigned_integer:
            // The comparison is made in unsigned arithmetic so that values above the signed range
            // are caught before the cast below. This needs `max` to be zero or more; a negative
            // one would turn into a huge limit.
            if (n.u > static_cast<std::uint64_t>(max)) return r.invalid_value(n, name);
            out = static_cast<std::int64_t>(n.u);
            return true;
        case NodeType::signed_integer:
            if (n.i < min) return r.invalid_value(n, name);
            out = n.i;
            return true;
        default: return r.invalid_type(n, name);
    }
}

// Integers are accepted as numbers too. Above 2^53 a double cannot hold each integer, so
// 9007199254740993 becomes 9007199254740992.
bool read_number(Reader& r, const Node& n, std::string_view name, double& out) {
    switch (n.type) {
        case NodeType::unsigned_integer: out = static_cast<double>(n.u); return true;
        case NodeType::signed_integer: out = static_cast<double>(n.i); return true;
        case NodeType::number: out = n.d; return true;
        default: return r.invalid_type(n, name);
    }
}

bool read_string(Reader& r, const Node& n, std::string& out) {
    if (n.type != NodeType::string) return r.invalid_type(n, "a string");
    out.assign(n.str);
    return true;
}

bool read_list(Reader& r, const Node& n, std::size_t& size_hint, FnRef<bool(const Node&)> each) {
    if (n.type != NodeType::array) return r.invalid_type(n, "a sequence");
    // Set before the first element is handed over, so the callback can use it to reserve space. It
    // stays untouched when the node is not an array.
    size_hint = n.count;
    for (std::uint32_t c = n.first; c != no_node; c = r.node(c).next)
        if (!each(r.node(c))) return false;
    return true;
}

// Members are passed on in order without a check for repeated keys, so the callback decides what a
// second occurrence means.
bool read_map(Reader& r, const Node& n, FnRef<bool(std::string_view, const Node&)> each) {
    if (n.type != NodeType::object) return r.invalid_type(n, "a map");
    for (std::uint32_t c = n.first; c != no_node; c = r.node(c).next)
        if (!each(r.node(c).key, r.node(c))) return false;
    return true;
}

// Takes a node of whatever kind and does not fail.
bool Codec<nlohmann::json>::read(Reader& r, const Node& n, nlohmann::json& out) {
    out = free_value_of(r, n);
    return true;
}

bool Codec<Any>::read(Reader& r, const Node& n, Any& out) {
    // get() creates the held value if there is none, so reading null leaves a stored null, which
    // compares equal to an empty Any.
    out.get() = free_value_of(r, n);
    return true;
}

bool Codec<std::filesystem::path>::read(Reader& r, const Node& n, std::filesystem::path& out) {
    if (n.type != NodeType::string) return r.invalid_type(n, "path string");
    // The string is taken as it is: an empty one gives an empty path, and nothing is looked up on
    // disk.
    out = std::filesystem::path(std::string(n.str));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Records, unions, enumerations

bool read_record(Reader& r, const Node& n, const Record& record, void* out) {
    // An object is matched by key and an array by position, so the order of the record's fields is
    // part of the format for arrays.
    if (n.type == NodeType::object) return read_members(r, n, record, out, false);
    if (n.type != NodeType::array) return r.invalid_type(n, fmt::format("struct {}", record.name));
    std::uint32_t element = n.first;
    if (!read_positional(r, n, element, record, out, {})) return false;
    if (element == no_node) return true;
    // Elements beyond the record's fields: in text the reader expected the closing bracket.
    if (r.streaming()) return r.syntax("trailing characters", r.node(element), At::at_value);
    // With two fields and the array [1,2,3] a parsed value gives "invalid length 3", counting the
    // whole array; plain text has already failed at the third element.
    return r.invalid_length(n.count, "fewer elements in array", n);
}

// Settles the alternative before it touches the variant, so a missing, repeated or unknown tag
// leaves the variant as it was. The object form then goes over the members a second time, which
// lets "type" stand anywhere among them.
bool read_union(Reader& r, const Node& n, const Union& un, void* variant) {
    auto pick = [&](const Node& name, const Alternative*& chosen) {
        // The tag is checked before the buffered scope opens, so in an outermost union its errors
        // are placed at the tag and not at the end of the union.
        if (name.type != NodeType::string) return r.invalid_type(name, "variant identifier");
        for (const Alternative& a : un.alternatives) {
            if (a.name == name.str) {
                chosen = &a;
                return true;
            }
        }
        std::vector<std::string_view> names;
        for (const Alternative& a : un.alternatives) names.push_back(a.name);
        return r.fail(ReadErrorKind::unknown_variant, std::string(name.str), expected_names(names), name,
                      At::after_value);
    };
    const Alternative* chosen = nullptr;
    if (n.type == NodeType::object) {
        const Node* tag = nullptr;
        for (std::uint32_t c = n.first; c != no_node; c = r.node(c).next) {
            const Node& member = r.node(c);
            // The scan goes on after the tag is found, because a second "type" has to be reported
            // as a duplicate.
            if (member.key != "type") continue;
            if (tag) return r.fail(ReadErrorKind::duplicate_field, "type", {}, member, At::after_key);
            tag = &member;
            if (!pick(member, chosen)) return false;
        }
        if (!tag) return r.fail(ReadErrorKind::missing_field, "type", {}, n, At::after_value, "type");
        // From here on errors count as lying inside the union; the scope must stay alive until the
        // members are read.
        BufferedScope scope(r, n);
        return read_members(r, n, chosen->record(), chosen->emplace(variant), true);
    }
    if (n.type == NodeType::array) {
        // An empty array has no room for a tag and fails in the same way as an object without
        // "type".
        if (n.count == 0) return r.fail(ReadErrorKind::missing_field, "type", {}, n, At::after_value, "type");
        const Node& name = r.node(n.first);
        if (!pick(name, chosen)) return false;
        BufferedScope scope(r, n);
        Record record = chosen->record();
        // The tag takes the first element, so the fields start at the second.
        std::uint32_t element = name.next;
        if (!read_positional(r, n, element, record, chosen->emplace(variant), un.name)) return false;
        if (element == no_node) return true;
        // The tag is left out of the count. A tag and two values for a variant with one field give
        // "invalid length 2, expected 1 element in sequence".
        return r.invalid_length(n.count - 1, element_count_text(record.fields.size()) + " in sequence", n);
    }
    return r.invalid_type(n, fmt::format("internally tagged enum {}", un.name));
}

// Yields the position of the name in `en.names`. In the object form the index is set before the
// member's value is checked, so it is meaningful only when the result is true.
bool read_enum(Reader& r, const Node& n, const Enum& en, std::size_t& index) {
    auto pick = [&](std::string_view name, const Node& at_node, At at) {
        for (std::size_t k = 0; k < en.names.size(); ++k) {
            if (en.names[k] == name) {
                index = k;
                return true;
            }
        }
        return r.fail(ReadErrorKind::unknown_variant, std::string(name), expected_names(en.names), at_node, at);
    };
    if (n.type == NodeType::string) return pick(n.str, n, At::after_value);
    if (n.type == NodeType::object) {
        // The form {"name": null}.
        if (r.streaming() && n.count == 0) return r.syntax("expected value", n, At::after_value);
        // A parsed value has its member count checked first, while text is judged in reading
        // order. For {"a":null,"b":null} with a known "a", the value form complains about the map
        // and the text form fails after the first null.
        if (!r.streaming() && n.count != 1)
            return r.fail(ReadErrorKind::invalid_value, "map", "map with a single key", n, At::after_value);
        const Node& member = r.node(n.first);
        if (!pick(member.key, member, At::after_key)) return false;
        if (member.type != NodeType::null) return r.invalid_type(member, "unit");
        // Only text can get here with several members, since the value form has already returned.
        if (n.count > 1) return r.syntax("expected value", member, At::after_value);
        return true;
    }
    // The number 5 gives "expected value" in text, but "invalid type: integer `5`, expected string
    // or map" from a parsed value or inside a union.
    if (r.streaming()) return r.syntax("expected value", n, At::at_value);
    return r.invalid_type(n, "string or map");
}

// ---------------------------------------------------------------------------------------------
// Entry points

namespace detail {

// Malformed text returns before the callback runs, so the caller's target is not touched by it.
// The error owns its strings and can outlive both the document and the text.
std::optional<RecordError> read_text(std::string_view text, FnRef<bool(Reader&, const Node&)> read, int max_nesting) {
    Doc doc;
    if (auto error = parse_text(text, doc, max_nesting)) return error;
    Reader reader(doc);
    if (read(reader, doc.nodes[0])) return std::nullopt;
    if (reader.error) return reader.error;
    // Covers a callback that returned false without recording an error, so that a failed read is
    // not taken for a success.
    RecordError unknown;
    unknown.subject = "the value could not be read";
    return unknown;
}

// The nodes point back into `value`, so it must stay alive and unchanged until the callback
// returns.
std::optional<RecordError> read_value(const nlohmann::json& value, FnRef<bool(Reader&, const Node&)> read) {
    Doc doc;
    build_from_value(value, doc);
    Reader reader(doc);
    if (read(reader, doc.nodes[0])) return std::nullopt;
    if (reader.error) return reader.error;
    RecordError unknown;
    unknown.subject = "the value could not be read";
    return unknown;
}

}  // namespace detail

}  // namespace qb::json

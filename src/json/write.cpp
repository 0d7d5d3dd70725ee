// The generic writer: the compact and pretty texts, the value form, and the number and string
// forms every writer shares.
#include "json/json.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/path.hpp"
#include "json/tree.hpp"

namespace qb::json {

namespace {

// The shortest text that reads back to exactly `value`, plain while the decimal exponent lies in
// -5..15 and always with a fraction there, otherwise d.ddde±x.
template <class F>
void append_number(std::string& out, F value) {
    // JSON has no form for infinity or NaN, so these become null and do not read back as numbers.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The longest shortest form of a double, such as -2.2250738585072014e-308, has 24 characters,
    // so the conversion cannot run out of room and its error code is not needed.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    // The text is now d.ddde±xx, or de±xx with a single digit, in which case `e` is 1 and there is
    // no fraction to copy. 1234.5 arrives as 1.2345e+03 and leaves the digits 12345 and the
    // exponent 3.
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    if (e > 1) digits.append(text.substr(2, e - 2));
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // The sign is handled apart because from_chars does not accept a leading plus.
    const bool negative_exponent = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (negative_exponent) exponent = -exponent;

    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= 0) {
            // The number of digits before the point. For 1234.5 it is 4, giving 1234 and 5 around
            // the point; for 100 the only digit is 1 and whole is 3, so two zeros and ".0" follow.
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, whole);
                out += '.';
                out.append(digits, whole);
            }
        } else {
            out += "0.";
            // An exponent of -2 needs one zero after the point, so 0.05 comes out of the digit 5
            // as "0." + "0" + "5".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += negative_exponent ? "e-" : "e+";
    // Writing the exponent as an integer drops the zero that to_chars pads with: 1.5e-07 becomes
    // 1.5e-7, and 1e+16 stays as it is.
    out += std::to_string(std::abs(exponent));
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// `s` with every byte that does not belong to a UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t k = 0; k < s.size();) {
        std::size_t length = utf8_length_at(s, k);
        // Each bad byte is replaced on its own and the scan moves on by one, so two stray bytes
        // give two replacement characters. The result can therefore be longer than the reserved
        // size.
        if (length == 0) {
            out += replacement_character;
            ++k;
        } else {
            out.append(s, k, length);
            k += length;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t k = 0; k < s.size();) {
        std::size_t length = utf8_length_at(s, k);
        // Must return here: a length of 0 would leave `k` in place and the loop would not end. An
        // empty string is valid.
        if (length == 0) return false;
        k += length;
    }
    return true;
}

void append_string(std::string& out, std::string_view s) {
    out += '"';
    // `run` marks the first byte not yet copied and `k` the byte being looked at. Plain stretches
    // are copied in one piece when something needs replacing or the string ends.
    std::size_t run = 0;
    std::size_t k = 0;
    auto flush = [&] { out.append(s, run, k - run); };
    while (k < s.size()) {
        auto c = static_cast<unsigned char>(s[k]);
        if (c >= 0x80) {
            std::size_t length = utf8_length_at(s, k);
            // A valid sequence stays in the run and is written as raw UTF-8, not as an escape.
            if (length > 0) {
                k += length;
                continue;
            }
            flush();
            out += replacement_character;
            // The run restarts after the handled byte; flush has to come first, as it copies from
            // the old start up to `k`.
            run = ++k;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++k;
            continue;
        }
        flush();
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: out += fmt::format("\\u{:04x}", c); break;
        }
        run = ++k;
    }
    // Without this last copy the text after the final escape would be lost.
    flush();
    out += '"';
}

// The compact and the pretty text.
class TextWriter final : public Writer {
public:
    explicit TextWriter(bool pretty) : pretty_(pretty) {}

    void null() override {
        // Has to come before the value's own text, because it writes the comma and line break that
        // separate the value from the one before.
        begin_value();
        out += "null";
    }
    void boolean(bool value) override {
        begin_value();
        out += value ? "true" : "false";
    }
    void unsigned_integer(std::uint64_t value) override {
        begin_value();
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    }
    void signed_integer(std::int64_t value) override {
        begin_value();
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    }
    void number(double value) override {
        begin_value();
        append_number(out, value);
    }
    void number_f32(float value) override {
        begin_value();
        // Runs the conversion on the float itself, so 0.1f is written as 0.1; widened to double
        // first it would be 0.10000000149011612.
        append_number(out, value);
    }
    void string(std::string_view value) override {
        begin_value();
        append_string(out, value);
    }
    void begin_array() override {
        // Must run while the parent is still on top of `open_`, as it marks the parent as
        // non-empty and writes its comma.
        begin_value();
        out += '[';
        open_.push_back(false);
    }
    void end_array() override { close(']'); }
    void begin_object() override {
        begin_value();
        out += '{';
        open_.push_back(false);
    }
    void key(std::string_view key) override {
        // The comma of a member is written before its key; the flag set below keeps the value from
        // adding a second one.
        separate();
        append_string(out, key);
        out += pretty_ ? ": " : ":";
        after_key_ = true;
    }
    void end_object() override { close('}'); }

    std::string out;

private:
    void new_line() {
        out += '\n';
        out.append(2 * open_.size(), ' ');
    }
    void separate() {
        // A value at the top level has no neighbours and gets neither comma nor line break.
        if (open_.empty()) return;
        if (open_.back()) out += ',';
        open_.back() = true;
        if (pretty_) new_line();
    }
    void begin_value() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        separate();
    }
    void close(char bracket) {
        const bool any = open_.back();
        // Removed before the line break so that the closing bracket is indented like the line that
        // opened it. An empty container gets no break and stays [] or {}. Each close needs an open
        // container, as back() and pop_back() on an empty vector are undefined.
        open_.pop_back();
        if (any && pretty_) new_line();
        out += bracket;
    }

    bool pretty_;
    // True between a key and its value.
    bool after_key_ = false;
    // One entry per open container, outermost first: true once it holds an element. Its size gives
    // the indentation depth.
    std::vector<bool> open_;
};

// The value form; its objects keep their keys in ascending byte order, as free values do.
class ValueWriter final : public Writer {
public:
    void null() override { put(nullptr); }
    void boolean(bool value) override { put(value); }
    void unsigned_integer(std::uint64_t value) override { put(value); }
    void signed_integer(std::int64_t value) override { put(value); }
    void number(double value) override {
        // Stores null for infinity and NaN, matching what the text form writes.
        if (std::isfinite(value))
            put(value);
        else
            put(nullptr);
    }
    // The value form holds doubles only, so here 0.1f is kept as 0.10000000149011612, unlike in
    // the text form.
    void number_f32(float value) override { number(static_cast<double>(value)); }
    void string(std::string_view value) override { put(valid_utf8(value)); }
    // The container is placed in its parent first, and the pointer to that placed copy makes it
    // the target of the values that follow.
    void begin_array() override { stack_.push_back(&put(nlohmann::json::array())); }
    void end_array() override { stack_.pop_back(); }
    void begin_object() override { stack_.push_back(&put(nlohmann::json::object())); }
    // One slot is enough for nested objects: the key is used when the container is put in place,
    // before an inner key can overwrite it.
    void key(std::string_view key) override { key_ = valid_utf8(key); }
    void end_object() override { stack_.pop_back(); }

    nlohmann::json root;

private:
    // Pointers into the tree stay valid: a container only grows while it is the innermost one.
    nlohmann::json& put(nlohmann::json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return root;
        }
        nlohmann::json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return top.back();
        }
        // Creates the member or finds an existing one, so if a key is written twice the last value
        // stays.
        nlohmann::json& slot = top[key_];
        slot = std::move(value);
        return slot;
    }

    std::vector<nlohmann::json*> stack_;
    std::string key_;
};

void write_fields(Writer& writer, const Record& record, const void* value) {
    for (const Field& f : record.fields) {
        // The test comes before the key, so an omitted field leaves no trace. It is given the
        // whole record, not the field, and a field without a test is always written.
        if (f.omit && f.omit(value)) continue;
        writer.key(f.key);
        f.write(writer, value);
    }
}

}  // namespace

std::string number_text(double value) {
    std::string out;
    append_number(out, value);
    return out;
}

void Writer::fail(std::string message) {
    // Keeps the first message. Writing is not interrupted, so callers carry on with a balanced
    // structure and the entry points drop the result at the end.
    if (!failure_) failure_ = std::move(message);
}

// Replays a parsed value through the writer's own methods, so the text and value writers share
// this walk and its recursion follows the nesting of the value.
void Writer::free_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::boolean: boolean(value.get<bool>()); return;
        case Type::number_integer: signed_integer(value.get<std::int64_t>()); return;
        case Type::number_unsigned: unsigned_integer(value.get<std::uint64_t>()); return;
        case Type::number_float: number(value.get<double>()); return;
        case Type::string: string(value.get_ref<const std::string&>()); return;
        case Type::array:
            begin_array();
            for (const auto& element : value) free_value(element);
            end_array();
            return;
        case Type::object:
            // The library's objects are ordered by key, which for std::string is byte order.
            begin_object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                key(it.key());
                free_value(it.value());
            }
            end_object();
            return;
        case Type::binary:
            begin_array();
            // Binary data becomes an array of byte numbers, so the bytes 1, 2 and 255 give
            // [1,2,255]; the subtype is not kept.
            for (auto byte : value.get_binary()) unsigned_integer(byte);
            end_array();
            return;
        case Type::null:
        case Type::discarded: null(); return;
    }
}

void write_record(Writer& writer, const Record& record, const void* value) {
    writer.begin_object();
    write_fields(writer, record, value);
    writer.end_object();
}

void write_union(Writer& writer, const Union& un, std::size_t index, const void* variant) {
    for (const Alternative& a : un.alternatives) {
        // Alternatives are matched by their stored index, so their order in the table need not
        // follow the variant.
        if (a.index != index) continue;
        writer.begin_object();
        writer.key("type");
        writer.string(a.name);
        // The fields follow the tag inside the same object, which is why write_fields does not
        // open one itself.
        write_fields(writer, a.record(), a.get(variant));
        writer.end_object();
        return;
    }
    writer.fail(fmt::format("{} has no variant name for alternative {}", un.name, index));
    // A null stands in for the value, so that a key already written still gets one.
    writer.null();
}

void write_enum(Writer& writer, const Enum& en, std::size_t index) {
    // Here the position in `names` is the value itself, so the order of the names must match what
    // read_enum returns.
    if (index < en.names.size()) {
        writer.string(en.names[index]);
        return;
    }
    writer.fail(fmt::format("enumeration value {} has no name", index));
    writer.null();
}

void Codec<nlohmann::json>::write(Writer& w, const nlohmann::json& v) { w.free_value(v); }

void Codec<Any>::write(Writer& w, const Any& v) { w.free_value(v.get()); }

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& v) {
    // Checked before string() is called, which would put U+FFFD in place of bad bytes and so write
    // the name of a different path.
    if (!is_valid_utf8(v.native())) {
        w.fail("path contains invalid UTF-8 characters");
        w.null();
        return;
    }
    w.string(v.native());
}

Any::Any() = default;
// Allocates even for a null value; an empty pointer and a held null are treated alike by get()
// const and operator==.
Any::Any(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
// Copies the value itself, so the two objects share nothing afterwards.
Any::Any(const Any& other) : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
// The source is left without a value and reads as null.
Any::Any(Any&& other) noexcept = default;
Any& Any::operator=(const Any& other) {
    // The new copy is made before the old value is released, so if the allocation throws the old
    // value is still there.
    if (this != &other) value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
    return *this;
}
Any& Any::operator=(Any&& other) noexcept = default;
Any::~Any() = default;

const nlohmann::json& Any::get() const {
    // One shared null serves all empty objects, so reading through a const reference does not
    // allocate.
    static const nlohmann::json null_value;
    return value_ ? *value_ : null_value;
}

nlohmann::json& Any::get() {
    // The caller gets something to write to, so this allocates a null on first use and the object
    // is no longer empty.
    if (!value_) value_ = std::make_unique<nlohmann::json>();
    return *value_;
}

bool Any::operator==(const Any& other) const { return get() == other.get(); }

namespace detail {

Result<std::string> write_text(bool pretty, FnRef<void(Writer&)> write) {
    TextWriter writer(pretty);
    write(writer);
    // Asked only after the whole write; on failure the partial text is dropped and the first
    // message becomes the error.
    if (writer.failure()) return qb::fail(AppError::json(*writer.failure()));
    // `out` is a member and would be copied without the move.
    return std::move(writer.out);
}

Result<nlohmann::json> write_value(FnRef<void(Writer&)> write) {
    ValueWriter writer;
    write(writer);
    if (writer.failure()) return qb::fail(AppError::json(*writer.failure()));
    return std::move(writer.root);
}

// Replaces whole members at the top level without merging deeper. The patch {"a":{"x":5}} on
// {"a":{"x":1,"y":2},"b":3} gives {"a":{"x":5},"b":3}. New keys are added, and a null is stored as
// null and does not remove the member. Both kinds are checked before anything is changed.
Status replace_keys(nlohmann::json& value, const nlohmann::json& patch) {
    if (!patch.is_object()) {
        // A tree is built only to name the wrong value as read errors do: a patch of 5 gives
        // "invalid type: integer `5`, expected a map".
        Doc doc;
        build_from_value(patch, doc);
        return qb::fail(AppError::json(fmt::format("invalid type: {}, expected a map", describe(doc.nodes[0]))));
    }
    if (!value.is_object()) return qb::fail(AppError::invalid("Only a record written as an object can be patched."));
    for (auto it = patch.begin(); it != patch.end(); ++it) value[it.key()] = it.value();
    return {};
}

}  // namespace detail

}  // namespace qb::json

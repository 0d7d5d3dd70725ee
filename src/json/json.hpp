// Module json/ (ground): the strict JSON record layer, its parser, readers and writers.
//
// Strict JSON records: every stored or transported record is declared once as a field table,
// and one generic reader and one generic writer walk that table.
//
// Declaring a record costs a field table. In the record's header:
//
//     struct Beat {
//         std::string text;                 // required: a missing key fails the read
//         double pause_sec = 0.5;           // .with_default(): a missing key keeps this value
//         std::optional<std::string> note;  // optional: a missing key or null means none
//         std::vector<Cue> cues;            // Cue is a record with a table of its own
//         bool operator==(const Beat&) const = default;
//     };
//     QB_JSON_RECORD(Beat);
//
// and in its .cpp, in the same namespace:
//
//     QB_JSON_RECORD(Beat) {
//         static constexpr json::Field fields[] = {
//             json::field<&Beat::text>("text"),
//             json::field<&Beat::pause_sec>("pauseSec").with_default(),
//             json::field<&Beat::note>("note").omit_if_none(),
//             json::field<&Beat::cues>("cues").with_default().omit_if_empty(),
//         };
//         return {"Beat", fields};  // the name used in errors: "struct Beat"
//     }
//
// The modifiers of a field: .with_default() (a missing key or trailing array element keeps the
// member's initial value), .required_in_array_form() (an optional field that the array form must
// still give), .null_as_default() (a null value keeps the initial value), and for writing
// .omit_if_none(), .omit_if_empty(), .omit_if_false() and .omit_if_default(); without them every
// key is written, an absent optional value as null.
//
// Then use json::read_text<Beat>(text), json::read_value<Beat>(value),
// json::write_compact(beat), json::write_pretty(beat), json::write_value(beat) and
// json::apply_patch(beat, patch).
//
// A tagged union is a std::variant of records; a unit enumeration is an enum class whose values
// count from 0 in the order of their names:
//
//     using Mask = std::variant<MaskNone, MaskRounded>;  // alternatives have no field "type"
//     QB_JSON_UNION(Mask) {
//         static constexpr json::Alternative alternatives[] = {
//             json::alternative<Mask, MaskNone>("none"),
//             json::alternative<Mask, MaskRounded>("rounded"),  // MaskRounded's record name
//         };                                                     // shows in "struct variant
//         return {"Mask", alternatives};                         // Mask::Rounded with ..."
//     }
//     enum class Fit { cover, contain };
//     QB_JSON_ENUM(Fit) {
//         static constexpr std::string_view names[] = {"cover", "contain"};
//         return {names};
//     }
//
// Value kinds: bool; every integer width (a fraction, a sign or a value beyond the width is
// refused); float and double (integers accepted); std::string; std::optional (null or missing is
// none); std::vector; std::map<std::string, T>; records, unions and enumerations declared as
// above; free values (nlohmann::json, or json::Any where a header must stay light). Other types
// get a JSON form by specializing json::Codec.
//
// Reading: an object by key (exact keys; unknown keys skipped; a key twice refused), or an array
// of the field values in table order; the first error ends the read and no partial record is
// returned. Reading from text reports the line and column where reading stopped; reading from a
// parsed value reports none. Writing: keys in table order, numbers in their shortest exact form
// with a fraction or an exponent ("45.0", "1e+16"), non-finite numbers as null, free objects with
// their keys in ascending byte order.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace qb::json {

// ---------------------------------------------------------------------------------------------
// Errors

// What went wrong in a read, in the terms of the error texts.
enum class ReadErrorKind {
    syntax,           // the text is not well-formed JSON ("expected value", "trailing characters", ...)
    missing_field,    // "missing field `{subject}`"
    duplicate_field,  // "duplicate field `{subject}`"
    unknown_variant,  // "unknown variant `{subject}`, expected {expected}"
    invalid_type,     // "invalid type: {subject}, expected {expected}"
    invalid_value,    // "invalid value: {subject}, expected {expected}"
    invalid_length,   // "invalid length {subject}, expected {expected}"
    custom,           // a codec's own text in {subject}
};

// A line and a column, both counted from 1 (a column of 0 stands just after a line break).
struct Position {
    int line = 0;
    int column = 0;
    bool operator==(const Position&) const = default;
};

// A failed read: its kind, where in the record it happened and, for reads from text, where in the
// text reading stopped. The texts users see are rendered from it in one place.
struct RecordError {
    ReadErrorKind kind = ReadErrorKind::custom;
    // The key, the variant name, the value found, the element count or the syntax text.
    std::string subject;
    // What the reader expected, for the kinds whose text names it.
    std::string expected;
    // Where in the document: "sections[2].beats[0].text"; empty for the top level.
    std::string path;
    // Set only for reads from text.
    std::optional<Position> position;

    // The text without the position ("missing field `title`").
    std::string message() const;
    // The text with " at line L column C" when the read was from text.
    std::string text() const;
    // A read error reaches users as AppError::Json carrying text(), so TRY passes it up.
    operator AppError() const { return AppError::json(text()); }
    bool operator==(const RecordError&) const = default;
};

// The outcome of a read.
template <class T>
using Read = tl::expected<T, RecordError>;

// ---------------------------------------------------------------------------------------------
// The walkers' interfaces (record authors only meet them when they write a Codec of their own)

// One value of the document being read; its contents are private to the reader.
class Node;
// The state of one read; passed to every codec's read.
class Reader;

// A non-owning reference to a callable, so that generic loops live in one compiled place.
template <class Signature>
class FnRef;
template <class R, class... Args>
class FnRef<R(Args...)> {
public:
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, FnRef>)
        FnRef(F&& f)  // NOLINT(google-explicit-constructor): lambdas convert at call sites
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

// Receives one value after the other; the text writers and the value writer implement it.
class Writer {
public:
    virtual ~Writer() = default;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void unsigned_integer(std::uint64_t value) = 0;
    virtual void signed_integer(std::int64_t value) = 0;
    // Written in the shortest form that reads back exactly; not finite becomes null.
    virtual void number(double value) = 0;
    // The same for single precision, whose shortest form is shorter.
    virtual void number_f32(float value) = 0;
    // Bytes that are not UTF-8 are written as U+FFFD, so that the text always reads back.
    virtual void string(std::string_view value) = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void begin_object() = 0;
    virtual void key(std::string_view key) = 0;
    virtual void end_object() = 0;

    // A free value, its object keys in ascending byte order and its integers as integers.
    void free_value(const nlohmann::json& value);
    // Marks the whole write as failed; the first message is kept and reported.
    void fail(std::string message);
    const std::optional<std::string>& failure() const { return failure_; }

private:
    std::optional<std::string> failure_;
};

// The JSON form of a type: `static bool read(Reader&, const Node&, T& out)` (reads into a
// default-constructed `out`, false after reporting an error) and `static void write(Writer&,
// const T&)`. Specialize it for a type the layer does not know.
template <class T>
struct Codec;

// Reports an invalid-type error for `node` ("invalid type: <what node is>, expected <expected>").
bool fail_invalid_type(Reader& reader, const Node& node, std::string_view expected);
// Reports an error with a codec's own text at `node`.
bool fail_custom(Reader& reader, const Node& node, std::string message);

// ---------------------------------------------------------------------------------------------
// Field tables

// Names a type in the declaration hooks below, so that they are found next to the type.
template <class T>
struct Tag {};

// One key of a record's table; built with json::field<&Record::member>("key").
struct Field {
    std::string_view key;
    bool (*read)(Reader&, const Node&, void* record) = nullptr;
    void (*write)(Writer&, const void* record) = nullptr;
    // When set and true for a record, the key is left out on write.
    bool (*omit)(const void* record) = nullptr;
    // A missing key in the object form fails the read.
    bool required = true;
    // An array form that ends before this field fails the read.
    bool required_in_array = true;
    // A null value reads as if the key were missing (the member keeps its initial value).
    bool null_reads_default = false;
};

// A record: its name in errors ("struct <name>") and its fields in declaration order.
struct Record {
    std::string_view name;
    std::span<const Field> fields;
};

// One variant of a tagged union: its `type` name and how to reach the std::variant alternative.
struct Alternative {
    std::string_view name;
    std::size_t index = 0;
    Record (*record)() = nullptr;
    void* (*emplace)(void* variant) = nullptr;
    const void* (*get)(const void* variant) = nullptr;
};

// A tagged union: its name in errors ("internally tagged enum <name>") and its variants in order.
struct Union {
    std::string_view name;
    std::span<const Alternative> alternatives;
};

// A unit enumeration: its names, the enum's values 0, 1, ... in this order.
struct Enum {
    std::span<const std::string_view> names;
};

// The declaration hooks: each expands to the signature of the function that returns the table,
// to be declared with `;` beside the type and defined with `{ ... }` in the type's .cpp.
#define QB_JSON_RECORD(Type) ::qb::json::Record json_record(::qb::json::Tag<Type>)
#define QB_JSON_UNION(Type) ::qb::json::Union json_union(::qb::json::Tag<Type>)
#define QB_JSON_ENUM(Type) ::qb::json::Enum json_enum(::qb::json::Tag<Type>)

// True for types declared with the hooks above.
template <class T>
concept JsonRecord = requires {
    { json_record(Tag<T>{}) } -> std::same_as<Record>;
};
template <class T>
concept JsonUnion = requires {
    { json_union(Tag<T>{}) } -> std::same_as<Union>;
};
template <class T>
concept JsonEnum = std::is_enum_v<T> && requires {
    { json_enum(Tag<T>{}) } -> std::same_as<Enum>;
};

namespace detail {

template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <auto Member>
using ClassOf = typename MemberOf<decltype(Member)>::Class;
template <auto Member>
using ValueOf = typename MemberOf<decltype(Member)>::Value;

template <auto Member>
bool read_member(Reader& reader, const Node& node, void* record) {
    return Codec<ValueOf<Member>>::read(reader, node, static_cast<ClassOf<Member>*>(record)->*Member);
}
template <auto Member>
void write_member(Writer& writer, const void* record) {
    Codec<ValueOf<Member>>::write(writer, static_cast<const ClassOf<Member>*>(record)->*Member);
}
template <auto Member>
bool member_is_none(const void* record) {
    return !(static_cast<const ClassOf<Member>*>(record)->*Member).has_value();
}
template <auto Member>
bool member_is_empty(const void* record) {
    return (static_cast<const ClassOf<Member>*>(record)->*Member).empty();
}
template <auto Member>
bool member_is_false(const void* record) {
    return !(static_cast<const ClassOf<Member>*>(record)->*Member);
}
template <auto Member>
bool member_is_default(const void* record) {
    static const ClassOf<Member> fresh{};
    return static_cast<const ClassOf<Member>*>(record)->*Member == fresh.*Member;
}

}  // namespace detail

// A field of a table with the modifiers that shape it; it slices to a plain Field in the table.
template <auto Member>
struct FieldOf : Field {
    using Value = detail::ValueOf<Member>;

    // A missing key (or a missing trailing array element) keeps the value the member has in a
    // default-constructed record, i.e. its initializer.
    constexpr FieldOf with_default() const {
        FieldOf f = *this;
        f.required = false;
        f.required_in_array = false;
        return f;
    }
    // An optional field that the array form must still give (as null when absent).
    constexpr FieldOf required_in_array_form() const {
        FieldOf f = *this;
        f.required_in_array = true;
        return f;
    }
    // A null value keeps the member's initial value instead of failing the read; for numbers
    // that an older writer stored as null when they were not finite. A repeated key still fails.
    constexpr FieldOf null_as_default() const {
        FieldOf f = *this;
        f.null_reads_default = true;
        return f;
    }
    // Left out on write when absent (otherwise written as null).
    constexpr FieldOf omit_if_none() const requires detail::is_optional<Value> {
        FieldOf f = *this;
        f.omit = &detail::member_is_none<Member>;
        return f;
    }
    // Left out on write when the list, map or text is empty.
    constexpr FieldOf omit_if_empty() const requires requires(const Value& v) { v.empty(); }
    {
        FieldOf f = *this;
        f.omit = &detail::member_is_empty<Member>;
        return f;
    }
    // Left out on write when false.
    constexpr FieldOf omit_if_false() const requires std::same_as<Value, bool> {
        FieldOf f = *this;
        f.omit = &detail::member_is_false<Member>;
        return f;
    }
    // Left out on write when equal to the value in a default-constructed record.
    constexpr FieldOf omit_if_default() const requires std::equality_comparable<Value> {
        FieldOf f = *this;
        f.omit = &detail::member_is_default<Member>;
        return f;
    }
};

// The field for `Member` under `key`: required, unless the member is a std::optional.
template <auto Member>
constexpr FieldOf<Member> field(std::string_view key) {
    constexpr bool optional = detail::is_optional<detail::ValueOf<Member>>;
    FieldOf<Member> f;
    f.key = key;
    f.read = &detail::read_member<Member>;
    f.write = &detail::write_member<Member>;
    f.required = !optional;
    f.required_in_array = !optional;
    return f;
}

namespace detail {
template <class V, class A, std::size_t I = 0>
constexpr std::size_t index_in() {
    static_assert(I < std::variant_size_v<V>, "the type is not an alternative of the variant");
    if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, A>)
        return I;
    else
        return index_in<V, A, I + 1>();
}
template <class A>
Record record_of() {
    return json_record(Tag<A>{});
}
template <class V, std::size_t I>
void* emplace_alternative(void* variant) {
    return &static_cast<V*>(variant)->template emplace<I>();
}
template <class V, std::size_t I>
const void* get_alternative(const void* variant) {
    return std::get_if<I>(static_cast<const V*>(variant));
}
}  // namespace detail

// The variant `A` of union `V`, read and written under the `type` name `name`.
template <class V, JsonRecord A>
constexpr Alternative alternative(std::string_view name) {
    constexpr std::size_t index = detail::index_in<V, A>();
    return Alternative{name, index, &detail::record_of<A>, &detail::emplace_alternative<V, index>,
                       &detail::get_alternative<V, index>};
}

// ---------------------------------------------------------------------------------------------
// The walkers behind the codecs (compiled once, in json/)

bool read_record(Reader& reader, const Node& node, const Record& record, void* out);
void write_record(Writer& writer, const Record& record, const void* value);
bool read_union(Reader& reader, const Node& node, const Union& un, void* variant);
void write_union(Writer& writer, const Union& un, std::size_t index, const void* variant);
bool read_enum(Reader& reader, const Node& node, const Enum& en, std::size_t& index);
void write_enum(Writer& writer, const Enum& en, std::size_t index);
bool read_bool(Reader& reader, const Node& node, bool& out);
bool read_unsigned(Reader& reader, const Node& node, std::uint64_t max, std::string_view name, std::uint64_t& out);
bool read_signed(Reader& reader, const Node& node, std::int64_t min, std::int64_t max, std::string_view name,
                 std::int64_t& out);
bool read_number(Reader& reader, const Node& node, std::string_view name, double& out);
bool read_string(Reader& reader, const Node& node, std::string& out);
bool is_null(const Node& node);
// Calls `each` for every element of an array; `size_hint` receives the element count first.
bool read_list(Reader& reader, const Node& node, std::size_t& size_hint, FnRef<bool(const Node&)> each);
// Calls `each` for every member of an object, in document order.
bool read_map(Reader& reader, const Node& node, FnRef<bool(std::string_view, const Node&)> each);

// ---------------------------------------------------------------------------------------------
// Codecs of the value kinds

template <>
struct Codec<bool> {
    static bool read(Reader& r, const Node& n, bool& out) { return read_bool(r, n, out); }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

namespace detail {
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;
template <class T>
constexpr std::string_view integer_name() {
    constexpr std::string_view unsigned_names[] = {"u8", "u16", "", "u32", "", "", "", "u64"};
    constexpr std::string_view signed_names[] = {"i8", "i16", "", "i32", "", "", "", "i64"};
    return std::is_signed_v<T> ? signed_names[sizeof(T) - 1] : unsigned_names[sizeof(T) - 1];
}
}  // namespace detail

template <detail::Integer T>
struct Codec<T> {
    static bool read(Reader& r, const Node& n, T& out) {
        if constexpr (std::is_signed_v<T>) {
            std::int64_t v = 0;
            if (!read_signed(r, n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             detail::integer_name<T>(), v))
                return false;
            out = static_cast<T>(v);
        } else {
            std::uint64_t v = 0;
            if (!read_unsigned(r, n, std::numeric_limits<T>::max(), detail::integer_name<T>(), v)) return false;
            out = static_cast<T>(v);
        }
        return true;
    }
    static void write(Writer& w, T v) {
        if constexpr (std::is_signed_v<T>)
            w.signed_integer(v);
        else
            w.unsigned_integer(v);
    }
};

template <>
struct Codec<double> {
    static bool read(Reader& r, const Node& n, double& out) { return read_number(r, n, "f64", out); }
    static void write(Writer& w, double v) { w.number(v); }
};

template <>
struct Codec<float> {
    static bool read(Reader& r, const Node& n, float& out) {
        double v = 0;
        if (!read_number(r, n, "f32", v)) return false;
        out = static_cast<float>(v);
        return true;
    }
    static void write(Writer& w, float v) { w.number_f32(v); }
};

template <>
struct Codec<std::string> {
    static bool read(Reader& r, const Node& n, std::string& out) { return read_string(r, n, out); }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <class T>
struct Codec<std::optional<T>> {
    static bool read(Reader& r, const Node& n, std::optional<T>& out) {
        if (is_null(n)) {
            out.reset();
            return true;
        }
        return Codec<T>::read(r, n, out.emplace());
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static bool read(Reader& r, const Node& n, std::vector<T>& out) {
        out.clear();
        std::size_t size = 0;
        return read_list(r, n, size, [&](const Node& element) {
            if (out.empty()) out.reserve(size);
            if constexpr (std::is_same_v<T, bool>) {
                bool v = false;
                if (!Codec<bool>::read(r, element, v)) return false;
                out.push_back(v);
                return true;
            } else {
                return Codec<T>::read(r, element, out.emplace_back());
            }
        });
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& element : v) Codec<T>::write(w, element);
        w.end_array();
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static bool read(Reader& r, const Node& n, std::map<std::string, T>& out) {
        out.clear();
        return read_map(r, n, [&](std::string_view key, const Node& member) {
            // A key given twice keeps its last value, as in every free object.
            T value{};
            if (!Codec<T>::read(r, member, value)) return false;
            out.insert_or_assign(std::string(key), std::move(value));
            return true;
        });
    }
    static void write(Writer& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [key, value] : v) {
            w.key(key);
            Codec<T>::write(w, value);
        }
        w.end_object();
    }
};

template <JsonRecord T>
struct Codec<T> {
    static bool read(Reader& r, const Node& n, T& out) { return read_record(r, n, json_record(Tag<T>{}), &out); }
    static void write(Writer& w, const T& v) { write_record(w, json_record(Tag<T>{}), &v); }
};

template <class... A>
requires JsonUnion<std::variant<A...>>
struct Codec<std::variant<A...>> {
    static bool read(Reader& r, const Node& n, std::variant<A...>& out) {
        return read_union(r, n, json_union(Tag<std::variant<A...>>{}), &out);
    }
    static void write(Writer& w, const std::variant<A...>& v) {
        write_union(w, json_union(Tag<std::variant<A...>>{}), v.index(), &v);
    }
};

template <JsonEnum T>
struct Codec<T> {
    static bool read(Reader& r, const Node& n, T& out) {
        std::size_t index = 0;
        if (!read_enum(r, n, json_enum(Tag<T>{}), index)) return false;
        out = static_cast<T>(index);
        return true;
    }
    static void write(Writer& w, T v) { write_enum(w, json_enum(Tag<T>{}), static_cast<std::size_t>(v)); }
};

// A free JSON value: anything is accepted; a key repeated in one object keeps its last value.
template <>
struct Codec<nlohmann::json> {
    static bool read(Reader& r, const Node& n, nlohmann::json& out);
    static void write(Writer& w, const nlohmann::json& v);
};

// A free JSON value held in a record whose header should not include the JSON library.
class Any {
public:
    Any();
    Any(const nlohmann::json& value);  // NOLINT(google-explicit-constructor): a value converts freely
    Any(const Any& other);
    Any(Any&& other) noexcept;
    Any& operator=(const Any& other);
    Any& operator=(Any&& other) noexcept;
    ~Any();

    // The value held (null for a default-constructed Any).
    const nlohmann::json& get() const;
    nlohmann::json& get();
    bool operator==(const Any& other) const;

private:
    std::unique_ptr<nlohmann::json> value_;
};

template <>
struct Codec<Any> {
    static bool read(Reader& r, const Node& n, Any& out);
    static void write(Writer& w, const Any& v);
};

// ---------------------------------------------------------------------------------------------
// Reading and writing whole values

// How many arrays and objects a document read from text may hold nested in one another, the
// outermost counting as the first; the next level fails with "recursion limit exceeded". The
// limit holds for the whole document, nested records included. A format whose documents allow
// less passes its own limit to read_text.
inline constexpr int default_max_nesting = 128;

// How deep the arguments of one command call may nest arrays and objects, the outermost
// counting as the first. No command takes more than a few levels; the limit keeps every walk
// over a call's value (copies, writers, readers) far from the end of a thread's stack.
inline constexpr std::size_t max_argument_nesting = 256;
// Whether JSON text nests arrays and objects more than `limit` levels deep. A scan of the
// brackets outside strings, without recursion and without building a value, so that it is
// safe before parsing; text that is not JSON answers for the brackets it holds.
bool nests_deeper_than(std::string_view text, std::size_t limit);
// The same for a parsed value, walked with a stack of its own.
bool value_nests_deeper_than(const nlohmann::json& value, std::size_t limit);
// The refusal of a call whose arguments nest deeper than `limit`.
AppError nesting_refusal(std::size_t limit);

namespace detail {
std::optional<RecordError> read_text(std::string_view text, FnRef<bool(Reader&, const Node&)> read, int max_nesting);
std::optional<RecordError> read_value(const nlohmann::json& value, FnRef<bool(Reader&, const Node&)> read);
Result<std::string> write_text(bool pretty, FnRef<void(Writer&)> write);
Result<nlohmann::json> write_value(FnRef<void(Writer&)> write);
Status replace_keys(nlohmann::json& value, const nlohmann::json& patch);
}  // namespace detail

// Reads a T from JSON text; errors carry the line and column where reading stopped.
template <class T>
Read<T> read_text(std::string_view text, int max_nesting = default_max_nesting) {
    T out{};
    if (auto error = detail::read_text(
            text, [&](Reader& r, const Node& n) { return Codec<T>::read(r, n, out); }, max_nesting))
        return tl::unexpected(std::move(*error));
    return out;
}

// Reads a T from a parsed value (a command argument, a patched value); errors carry no position.
template <class T>
Read<T> read_value(const nlohmann::json& value) {
    T out{};
    if (auto error = detail::read_value(value, [&](Reader& r, const Node& n) { return Codec<T>::read(r, n, out); }))
        return tl::unexpected(std::move(*error));
    return out;
}

// The compact text: no whitespace at all.
template <class T>
Result<std::string> write_compact(const T& value) {
    return detail::write_text(false, [&](Writer& w) { Codec<T>::write(w, value); });
}

// The pretty text: two spaces per level, "key": value, empty lists and objects as [] and {}.
template <class T>
Result<std::string> write_pretty(const T& value) {
    return detail::write_text(true, [&](Writer& w) { Codec<T>::write(w, value); });
}

// The value form, a free value whose object keys are in ascending byte order.
template <class T>
Result<nlohmann::json> write_value(const T& value) {
    return detail::write_value([&](Writer& w) { Codec<T>::write(w, value); });
}

// Applies a patch the one way patches are applied: the record is written as a value, each key of
// the patch object replaces the key of that value, and the result is read back by the record's
// own rules, so a patch can never produce a record that its reader would refuse.
template <class T>
Result<T> apply_patch(const T& record, const nlohmann::json& patch) {
    auto value = TRY(write_value(record));
    TRY(detail::replace_keys(value, patch));
    return read_value<T>(value);
}

// The name of an enumeration value, as written.
template <JsonEnum T>
std::string_view name_of(T value) {
    auto names = json_enum(Tag<T>{}).names;
    auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names[index] : std::string_view{};
}

// The enumeration value of a name, if it is one.
template <JsonEnum T>
std::optional<T> enum_from_name(std::string_view name) {
    auto names = json_enum(Tag<T>{}).names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<T>(i);
    return std::nullopt;
}

// The JSON text of a number: shortest exact form, always with a fraction or an exponent
// ("45.0", "0.00001", "1e+16", "1.5e-7", "-0.0"); "null" when not finite.
std::string number_text(double value);

}  // namespace qb::json

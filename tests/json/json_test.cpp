// What the case files cannot hold: numbers over their whole range, raw bytes, deep nesting,
// round trips of whole records, patches, the locale, and errors as the application sees them.
#include "json/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/path.hpp"
#include "production/script.hpp"
#include "sample_records.hpp"

namespace qb::json {
namespace {

using production::Script;
using production::ScriptBeat;
using production::ScriptQuality;
using production::ScriptSection;
using production::StoryFocus;

// Requires the whole text to be consumed, so trailing characters count as a failure. A failed
// expectation is recorded but does not stop the caller, which then gets the 0 that value started
// with. std::from_chars does not depend on the locale.
double parse_double(const std::string& text) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(ec, std::errc()) << text;
    EXPECT_EQ(ptr, text.data() + text.size()) << text;
    return value;
}

TEST(NumberText, ShortestFormWithFractionOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // The digits are the fewest that still identify the double, and a whole number gets ".0" so
    // that it stays recognizable as a float. The table pins where the exponent form begins:
    // 0.00001 is written out but 0.000001 becomes 1e-6, and 1e15 is written out but 1e16 becomes
    // 1e+16. Negative zero keeps its sign, and NaN and both infinities become null.
    const Case cases[] = {
        {45, "45.0"},
        {1, "1.0"},
        {30, "30.0"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {0.2, "0.2"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {0.00000015, "1.5e-7"},
        {0.000123, "0.000123"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {123456789012345.6, "123456789012345.6"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {-1e-300, "-1e-300"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

TEST(NumberText, EveryFiniteNumberReadsBackExactly) {
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int k = 0; k < 20000; ++k) {
        std::uint64_t bits = random();
        double value = 0;
        // Copying random bits into the double spreads the samples over the whole exponent range,
        // very small and very large values included. About 1 pattern in 2048 has the exponent of
        // NaN or infinity and is skipped.
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const std::string text = number_text(value);
        ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos) << text;
        const double back = parse_double(text);
        // Compares bytes because == would accept 0.0 in place of -0.0.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

TEST(Writing, NonFiniteNumbersBecomeNullWhichANumberFieldRefuses) {
    sample::Point p{std::nan(""), std::numeric_limits<double>::infinity()};
    auto text = write_compact(p);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"x":null,"y":null})");
    auto back = read_text<sample::Point>(*text);
    ASSERT_FALSE(back);
    // The column is that of the token's last character: in {"x":null the word null takes columns 6
    // to 9.
    EXPECT_EQ(back.error().text(), "invalid type: null, expected f64 at line 1 column 9");
}

TEST(Writing, StringsEscapeOnlyWhatJsonRequires) {
    struct Case {
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        {"plain / slash", R"("plain / slash")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"é 😀 €", "\"é 😀 €\""},
        // Bytes that are not UTF-8 would make the text unreadable; they become U+FFFD.
        {"a\xff"
         "b\xc3",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        auto text = write_compact(c.value);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
        auto back = read_text<std::string>(*text);
        ASSERT_TRUE(back) << back.error().text();
        // The second text is compared, not the value: after a replacement the string read back
        // holds U+FFFD and no longer equals the original bytes.
        auto again = write_compact(*back);
        EXPECT_EQ(*again, c.text);
    }
}

TEST(Reading, RawBytesThatAreNotAllowedInStrings) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto read = read_text<std::string>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().text(), c.error);
        EXPECT_EQ(read.error().kind, ReadErrorKind::syntax);
    }
    auto ok = read_text<std::string>("\"\xf0\x9f\x98\x80 \xe2\x82\xac\"");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "😀 €");
}

TEST(Reading, AllFourWhitespaceCharactersBetweenTokens) {
    auto read = read_text<sample::Point>(" \t\r\n{ \"x\" :\t1 ,\r\n\"y\":2 }\t\r\n ");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, (sample::Point{1, 2}));
    auto bad = read_text<sample::Point>("{\r\n\"x\": 1,\r\n\"y\": \"a\"}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "invalid type: string \"a\", expected f64 at line 3 column 8");
}

// Our parser and the JSON library's own check must agree on which texts are well-formed JSON.
// Mutations of one document reach most of the parser's paths; the library keeps numbers too large
// for a double, which we refuse, so those are left out.
TEST(Reading, WellFormedExactlyWhenTheJsonLibrarySays) {
    // The seed holds every kind of JSON value, escapes, a surrogate pair, empty containers and a
    // negative zero, so small edits land in many different states of the parser.
    const std::string seed =
        R"({"a": [1, -2.5e3, 0, true, false, null, "s\u00e9\n\"q\"", {"b": {}}, []], "c": "\ud83d\ude00", "d": -0.0})";
    // Besides the structural characters, digits and the letters of true, false and null, this has
    // a control byte, the two halves of a two-byte UTF-8 character and a byte that cannot occur in
    // UTF-8.
    const std::string alphabet = "{}[]:,\"\\ \t\n-+.eE0123456789truefalsnu\x01\xc3\xa9\xff";
    std::mt19937 random(11);
    int accepted = 0;
    for (int k = 0; k < 20000; ++k) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length, which is valid for inserting at the end; erasing
            // and replacing check for it and then leave the text unchanged.
            const std::size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0: text.insert(at, 1, c); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    if (at < text.size()) text[at] = c;
            }
        }
        auto ours = read_text<nlohmann::json>(text);
        if (!ours && ours.error().subject == "number out of range") continue;
        const bool library = nlohmann::json::accept(text);
        ASSERT_EQ(ours.has_value(), library) << text << "\n" << (ours ? "" : ours.error().text());
        if (ours) {
            ++accepted;
            // Agreeing that a text is well-formed is not enough; both parsers must also arrive at
            // the same value.
            EXPECT_EQ(*ours, nlohmann::json::parse(text)) << text;
        }
    }
    // Guards against an empty success: if nearly every edited text were refused, the comparison of
    // values above would hardly run.
    EXPECT_GT(accepted, 100);
}

// Gives depth opening brackets and as many closing ones, so nested(2) is [[]].
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Reading, NestingBeyond128LevelsIsRefused) {
    EXPECT_TRUE(read_text<nlohmann::json>(nested(128)));
    auto deep = read_text<nlohmann::json>(nested(129));
    ASSERT_FALSE(deep);
    // The error comes at the 129th opening bracket, before anything after it is looked at.
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 129");
    auto objects = read_text<nlohmann::json>(std::string(200, '{'));
    ASSERT_FALSE(objects);
    // A second brace stands where a key belongs, so this fails at depth 1 with a key error and
    // never reaches the limit. Objects have to be nested through a key, as in the loop below.
    EXPECT_EQ(objects.error().message(), "key must be a string");
    std::string deep_objects;
    // The objects are never closed, but the limit is hit at the 129th brace, before the end of the
    // text could be noticed.
    for (int k = 0; k < 129; ++k) deep_objects += "{\"a\":";
    auto too_deep = read_text<nlohmann::json>(deep_objects);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");
}

TEST(Reading, AFormatMaySetALowerNestingLimitForItsDocuments) {
    EXPECT_TRUE(read_text<nlohmann::json>(nested(127), 127));
    // The second argument replaces the limit of 128, so the same 128 brackets that pass above now
    // fail at the last one.
    auto deep = read_text<nlohmann::json>(nested(128), 127);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(Reading, AValueNestedFarDeeperThanAnyTextIsStillRead) {
    nlohmann::json value = 1;
    // json::array wraps the value for certain, where a bare brace list with one element could be
    // taken as a copy. Moving avoids copying the growing nest on each of the 5000 rounds.
    for (int k = 0; k < 5000; ++k) value = nlohmann::json::array({std::move(value)});
    auto read = read_value<nlohmann::json>(value);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, value);
    // A record can be read from an array by position, so the outer array is taken as the point and
    // its first element, again an array, stands where a number is expected. That is why the path
    // is [0].
    auto as_point = read_value<sample::Point>(value);
    ASSERT_FALSE(as_point);
    EXPECT_EQ(as_point.error().message(), "invalid type: sequence, expected f64");
    EXPECT_EQ(as_point.error().path, "[0]");
}

// One section has a label and beats and the other has neither, and the texts contain quotes and a
// line feed, so a single record covers both present and left-out fields as well as escaping. The
// key order test compares its complete text, so a change here must be made there too.
Script full_script() {
    Script s;
    s.title = "The \"Nile\" in flood";
    s.estimated_sec = 61.25;
    s.target_sec = 60;
    s.words_per_sec = 2.6;
    s.revisions = 3;
    ScriptSection a{"s1", "hook", "It rose.", 1.5, "Flood", {{"It rose.", "water", "real_footage"}}};
    ScriptSection b{"s2", "outro", "It fell.\nSlowly.", 59.75, std::nullopt, {}};
    s.sections = {a, b};
    s.focus = StoryFocus{"the river", "why?", "rain"};
    s.quality = ScriptQuality{8, 7, 6, 5, 4, 1, "floods"};
    return s;
}

TEST(RoundTrip, WriteThenReadGivesTheSameRecordAndTheSameBytes) {
    const Script original = full_script();
    // The second record drops the optional parts, so that leaving a key out is also shown to read
    // back as absent or empty.
    Script bare = original;
    bare.focus.reset();
    bare.quality.reset();
    bare.sections[0].label.reset();
    bare.sections[0].beats.clear();
    for (const Script& s : {original, bare}) {
        auto compact = write_compact(s);
        auto pretty = write_pretty(s);
        auto value = write_value(s);
        ASSERT_TRUE(compact && pretty && value);
        EXPECT_EQ(*write_compact(s), *compact);
        auto from_compact = production::parse_script(*compact);
        auto from_pretty = production::parse_script(*pretty);
        auto from_value = production::parse_script_value(*value);
        ASSERT_TRUE(from_compact && from_pretty && from_value);
        EXPECT_EQ(*from_compact, s);
        EXPECT_EQ(*from_pretty, s);
        EXPECT_EQ(*from_value, s);
        // Equal records could still be written differently, so the bytes are compared after the
        // round trip as well.
        EXPECT_EQ(*write_compact(*from_compact), *compact);
    }
}

TEST(RoundTrip, KeysInDeclarationOrderAndLeftOutOnlyWhereTheTableSays) {
    auto text = write_compact(full_script());
    ASSERT_TRUE(text);
    // Keys follow the declaration, not the alphabet. The target of 60 is written as 60.0 because
    // the field is a double, while revisions stays a bare 3, and the second section has neither
    // label nor beats.
    EXPECT_EQ(*text,
              R"({"title":"The \"Nile\" in flood","sections":[{"id":"s1","purpose":"hook","text":"It rose.",)"
              R"("estSec":1.5,"label":"Flood","beats":[{"text":"It rose.","see":"water","visual":"real_footage"}]},)"
              R"({"id":"s2","purpose":"outro","text":"It fell.\nSlowly.","estSec":59.75}],"estimatedSec":61.25,)"
              R"("targetSec":60.0,"wordsPerSec":2.6,"revisions":3,"focus":{"protagonist":"the river",)"
              R"("question":"why?","answer":"rain"},"quality":{"hook":8,"clarity":7,"curiosity":6,"payoff":5,)"
              R"("showability":4,"unsupported":1,"about":"floods"}})");
    Script bare;
    bare.title = "T";
    // An empty sections list is still written as [], unlike the empty beats of a section, so
    // leaving out empty lists is a choice made per field.
    EXPECT_EQ(*write_compact(bare),
              R"({"title":"T","sections":[],"estimatedSec":0.0,"targetSec":0.0,"wordsPerSec":0.0,"revisions":0})");
}

TEST(RoundTrip, EveryValueKind) {
    sample::Kinds k;
    k.flag = true;
    // 4294967295 is the largest 32-bit unsigned number and would turn negative if it passed
    // through a signed 32-bit type.
    k.list = {0, 4294967295u};
    k.weights = {{"b", -0.5}, {"a", 1e300}};
    k.props = nlohmann::json::parse(R"({"z": [1, 2.5, "x", null], "a": {"n": -3}})");
    k.note = "n";
    // The empty element must survive as a null inside the list; dropping it would shift the
    // elements after it.
    k.path = std::vector<std::optional<double>>{1.0, std::nullopt};
    k.fit = sample::Fit::fill;
    k.side = sample::Side::right;
    k.mask = sample::MaskBox{1, 2, "box", sample::Fit::contain};
    k.overlay = sample::MaskRounded{3};
    k.gain = 0.5;
    auto text = write_compact(k);
    ASSERT_TRUE(text);
    auto back = read_text<sample::Kinds>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, k);
    auto value = write_value(k);
    ASSERT_TRUE(value);
    auto from_value = read_value<sample::Kinds>(*value);
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, k);
    // The value form is a free value: its keys are in ascending order, its integers integers.
    EXPECT_EQ(value->begin().key(), "fit");
    EXPECT_TRUE((*value)["list"][1].is_number_unsigned());
    EXPECT_TRUE((*value)["gain"].is_number_float());
}

TEST(Patch, ReplacesKeysAndReadsBackByTheRecordsRules) {
    const ScriptSection section{"s1", "hook", "Old.", 2.0, "Label", {{"Old.", "", "map"}}};
    // The three keys show three rules: a value replaces the old one, null empties an optional
    // field, and an unknown key is ignored. Fields the patch does not name keep their values, as
    // the beats and the length show.
    auto patched = apply_patch(section, nlohmann::json::parse(R"({"text": "New.", "label": null, "unknown": 1})"));
    ASSERT_TRUE(patched) << patched.error().display();
    EXPECT_EQ(patched->text, "New.");
    EXPECT_FALSE(patched->label);
    EXPECT_EQ(patched->beats, section.beats);
    EXPECT_EQ(patched->est_sec, 2.0);

    auto bad = apply_patch(section, nlohmann::json::parse(R"({"estSec": "2"})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "JSON: invalid type: string \"2\", expected f64");
    // A list that may be left out still does not accept null, so null in a patch is no general way
    // to reset a field to its default.
    auto null_under_default = apply_patch(section, nlohmann::json::parse(R"({"beats": null})"));
    ASSERT_FALSE(null_under_default);
    EXPECT_EQ(null_under_default.error().message(), "invalid type: null, expected a sequence");
    auto not_an_object = apply_patch(section, nlohmann::json::parse("[1]"));
    ASSERT_FALSE(not_an_object);
    // The patch is a parsed value and not text, so its errors carry no line and column.
    EXPECT_EQ(not_an_object.error().message(), "invalid type: sequence, expected a map");
}

Result<double> script_length(std::string_view text) {
    // TRY returns early when reading fails, and the read error then leaves as the application's
    // error of kind Json, with its position kept in the message.
    auto script = TRY(production::parse_script(text));
    return script.estimated_sec;
}

TEST(Errors, AReadErrorReachesTheApplicationAsAJsonError) {
    auto length = script_length(R"({"title": "T"})");
    ASSERT_FALSE(length);
    EXPECT_EQ(length.error().kind(), ErrorKind::Json);
    // A missing field is only known at the closing brace, which is column 14 here.
    EXPECT_EQ(length.error().display(), "JSON: missing field `sections` at line 1 column 14");
    // The array form fills the fields in declaration order, so the third element, 12, is the
    // estimated length. The optional parts at the end may be missing.
    auto ok = script_length(R"(["T", [], 12, 60, 2.5, 0])");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 12.0);
}

TEST(Errors, TheErrorRecordKeepsItsPartsApart) {
    auto read = read_text<Script>("{\n  \"title\": \"T\",\n  \"sections\": [{\"id\": 1}]\n}");
    ASSERT_FALSE(read);
    const RecordError& e = read.error();
    EXPECT_EQ(e.kind, ReadErrorKind::invalid_type);
    EXPECT_EQ(e.subject, "integer `1`");
    EXPECT_EQ(e.expected, "a string");
    EXPECT_EQ(e.path, "sections[0].id");
    // On the third line the key "sections" starts at column 3, the inner object at 16 and the
    // value 1 at 23.
    EXPECT_EQ(e.position, (Position{3, 23}));
    EXPECT_EQ(e.message(), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(e.text(), "invalid type: integer `1`, expected a string at line 3 column 23");
}

TEST(Paths, AFilePathThatIsNotUtf8CannotBeWritten) {
    const std::filesystem::path good = "/media/caf\xc3\xa9.mp4";
    auto text = write_compact(good);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "\"/media/caf\xc3\xa9.mp4\"");
    auto back = read_text<std::filesystem::path>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, good);
    // One bad path fails the whole list. Plain strings get U+FFFD in place of bad bytes, but a
    // path changed that way would name a different file.
    auto bad = write_compact(std::vector<std::filesystem::path>{good, "/media/\xff.mp4"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "JSON: path contains invalid UTF-8 characters");
    auto not_text = read_text<std::filesystem::path>("5");
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().message(), "invalid type: integer `5`, expected path string");
}

TEST(Enumerations, NamesBothWays) {
    EXPECT_EQ(name_of(sample::Fit::contain), "contain");
    EXPECT_EQ(enum_from_name<sample::Fit>("fill"), sample::Fit::fill);
    EXPECT_EQ(enum_from_name<sample::Fit>("Fill"), std::nullopt);
    // The cast makes a value outside the named ones; writing it is an error and does not fall back
    // to the number.
    auto unnamed = write_compact(static_cast<sample::Fit>(7));
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().message(), "enumeration value 7 has no name");
}

TEST(FreeValues, AnyHoldsAValueWithoutTheLibraryInItsHeader) {
    Any empty;
    EXPECT_TRUE(empty.get().is_null());
    Any held = nlohmann::json::parse(R"({"b": 1, "a": [true]})");
    Any copy = held;
    // Changing the copy must leave the original alone, which the next two checks confirm.
    copy.get()["c"] = 2;
    EXPECT_FALSE(copy == held);
    EXPECT_EQ(*write_compact(held), R"({"a":[true],"b":1})");
    // The key b appears twice; the repeat is accepted and the result still has a single b.
    auto back = read_text<Any>(R"({"b": 1, "a": [true], "b": 1})");
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == held);
    EXPECT_EQ(*write_compact(Any{}), "null");
}

}  // namespace
}  // namespace qb::json

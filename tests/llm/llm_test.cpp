// The AI text gateway without a service: roles, the request body, the cache key bytes, the cache
// files and their age rules, the recent-answer rule, and the reading of answers.
#include "llm/llm.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "secrets/credential_store.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace qb::llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The 8-byte little-endian length and the bytes of one key field.
std::string field(std::string_view bytes) {
    // The length goes in front of the bytes, lowest byte first, so "judge" becomes 05, seven zero
    // bytes, then the five letters. With the length there, two neighbouring fields cannot trade
    // characters and still give the same bytes. The size is widened to 64 bits first because the
    // loop shifts by up to 56.
    std::string out;
    auto n = static_cast<std::uint64_t>(bytes.size());
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out.append(bytes);
    return out;
}

// Collects the chunks that feed_cache_key hands to its sink into one string. Tests can then
// compare the exact bytes behind a key, and how the bytes were split into chunks plays no part.
std::string key_bytes(const LlmRequest& request, std::string_view tier) {
    std::string out;
    auto fed = feed_cache_key(request, tier, [&](std::string_view b) { out.append(b); });
    EXPECT_TRUE(fed);
    return out;
}

// On failure the error text is reported and an empty string comes back, so the calling test goes
// on instead of dereferencing a key that is not there.
std::string key_of(const LlmRequest& request, std::string_view tier = "balanced") {
    auto key = llm_cache_key(request, tier);
    EXPECT_TRUE(key) << key.error().display();
    return key ? *key : std::string();
}

// Sets QUILLBAY_LLM_CACHE_DIR for one test and clears it afterwards.
struct CacheDirVariable {
    // The last argument of setenv is 1, so a value already set is overwritten. That lets a test
    // put a second guard inside the fixture's own.
    explicit CacheDirVariable(const std::filesystem::path& dir) {
        ::setenv(std::string(cache_dir_variable).c_str(), dir.c_str(), 1);
    }
    // The variable is removed, not put back to an earlier value. When an inner guard ends, the
    // folder set by an outer one is gone too.
    ~CacheDirVariable() { ::unsetenv(std::string(cache_dir_variable).c_str()); }
};

// Clocks that only move when told.
struct ManualClock {
    // The time point is held through a shared pointer, so an advance also reaches the caches that
    // were built earlier from this clock.
    std::shared_ptr<std::chrono::steady_clock::time_point> monotonic =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(100));
    // The lambda captures a copy of the pointer and not this object, so the returned clock stays
    // valid by itself. Only the steady clock is under the test's control. The wall clock is the
    // real one, which is why the tests change a file's age through its write time.
    LlmCacheClock clock() const {
        auto m = monotonic;
        return {[m] { return *m; }, [] { return std::chrono::system_clock::now(); }};
    }
    // Can be const because the time point pointed to changes, not the pointer.
    void advance(std::chrono::nanoseconds d) const { *monotonic += d; }
};

// ---------------------------------------------------------------- roles and body

TEST(LlmRoles, NamesPurposesAndCaching) {
    struct Row {
        std::string_view name, purpose;
        bool cached;
    };
    // The rows stand in the order of the enumerators, since the loop below uses one index for
    // both. A role added to the enumeration needs its row at the same position.
    const Row rows[] = {
        {"research", "research", true},     {"script", "script", false},
        {"storyboard", "storyboard", false}, {"director", "director", true},
        {"editor", "editor", false},         {"review", "review", false},
        {"judge", "review", true},           {"motion", "storyboard", false},
        {"retention", "review", false},      {"storyboard_fix", "storyboard", false},
        {"style_bible", "director", false},  {"coherence", "review", true},
        {"research_search", "research", true}, {"script_fix", "script", false},
        {"polish", "review", false},         {"clipper", "editor", false},
        {"autoedit", "editor", false},       {"bespoke", "storyboard", false},
        {"script_critique", "script", false}, {"see_stills", "review", true},
    };
    auto roles = all_llm_roles();
    // Has to stop the test when the sizes differ, because the loop would otherwise read past the
    // end of the rows.
    ASSERT_EQ(roles.size(), std::size(rows));
    for (std::size_t i = 0; i < roles.size(); ++i) {
        // Pins the numeric value of each role to its place in the list, so reordering the
        // enumeration shows up here.
        EXPECT_EQ(static_cast<std::size_t>(roles[i]), i);
        EXPECT_EQ(role_name(roles[i]), rows[i].name);
        EXPECT_EQ(role_purpose(roles[i]), rows[i].purpose) << rows[i].name;
        EXPECT_EQ(role_is_cached(roles[i]), rows[i].cached) << rows[i].name;
    }
}

TEST(LlmBody, CacheMarkerLines) {
    // A marker goes only when it fills a whole line with a line feed on both sides, and one of
    // those two line feeds remains. At the very start, at the very end or behind a space it is
    // plain text and stays.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"first\n<<cache>>\nlast", "first\nlast"},
        {"a\n<<cache>>\nb\n<<cache>>\nc", "a\nb\nc"},
        // The search resumes after the consumed line feed, so the second marker lacks its own.
        {"a\n<<cache>>\n<<cache>>\nb", "a\n<<cache>>\nb"},
        {"<<cache>>\nrest", "<<cache>>\nrest"},
        {"rest\n<<cache>>", "rest\n<<cache>>"},
        {"a\n <<cache>>\nb", "a\n <<cache>>\nb"},
        {"", ""},
        {"\n<<cache>>\n", "\n"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(remove_cache_markers(in), out) << in;
}

TEST(LlmBody, MembersInKeyOrderAndOnlyWhenGiven) {
    // The scope is state outside the request from which current_quality_tier takes its answer. It
    // is cleared first so that the tier is "balanced" here, whatever ran before.
    cloud::set_cloud_scope(std::nullopt);
    LlmRequest plain;
    plain.role = LlmRole::judge;
    plain.system = "Fixed\n<<cache>>\nPer call";
    plain.parts = {LlmPart::text("hi"), LlmPart::image_url("https://example.org/a.jpg"),
                   LlmPart::inline_image("image/png", "iVBORw0K")};
    plain.max_tokens = 800;
    auto body = build_llm_body(plain, cloud::current_quality_tier());
    // Comparing the whole text works because nlohmann::json keeps object members sorted by name.
    // It also shows that a schema or web search that was not given leaves no member behind, and
    // that an inline image travels as a data URL under the same "imageUrl" type as a linked one.
    EXPECT_EQ(body.dump(),
              R"({"maxTokens":800,"parts":[{"text":"hi","type":"text"},{"type":"imageUrl","url":"https://example.org/a.jpg"},)"
              R"({"type":"imageUrl","url":"data:image/png;base64,iVBORw0K"}],"purpose":"review","quality":"balanced",)"
              R"("system":"Fixed\nPer call"})");

    auto with = plain;
    with.role = LlmRole::style_bible;
    with.schema = qb::json::Any(json{{"type", "object"}, {"properties", json::object()}});
    with.web_search = 5;
    // The scope is set just around the build and cleared before the checks, so the premium tier
    // does not leak into later tests of the same process.
    cloud::set_cloud_scope(cloud::CloudCallScope{"job-1", "premium", std::nullopt});
    body = build_llm_body(with, cloud::current_quality_tier());
    cloud::set_cloud_scope(std::nullopt);
    EXPECT_EQ(body["purpose"], "director");
    EXPECT_EQ(body["quality"], "premium");
    EXPECT_EQ(body["schema"], with.schema->get());
    EXPECT_EQ(body["webSearch"], (json{{"maxUses", 5}}));

    // Zero is a given value, not a missing one: the member must still appear, with maxUses 0.
    with.web_search = 0;
    with.role = LlmRole::bespoke;
    // The tier is whatever the caller passes in. No scope is set at this point, yet the body is
    // built for "economy".
    body = build_llm_body(with, "economy");
    EXPECT_EQ(body["webSearch"], (json{{"maxUses", 0}}));
    EXPECT_EQ(body["purpose"], "storyboard");

    // Even an empty request writes its five basic members, with zero, an empty list and an empty
    // string as values.
    LlmRequest empty;
    empty.role = LlmRole::script;
    EXPECT_EQ(build_llm_body(empty, "balanced").dump(),
              R"({"maxTokens":0,"parts":[],"purpose":"script","quality":"balanced","system":""})");
}

// ---------------------------------------------------------------- cache key

TEST(LlmCacheKey, HashedBytesFieldByField) {
    LlmRequest judge;
    judge.role = LlmRole::judge;
    auto bytes = key_bytes(judge, "balanced");
    // The length is passed explicitly because the literal contains zero bytes. Built from a plain
    // C string, it would end after the first byte.
    const std::string head("\x0c\0\0\0\0\0\0\0llm-cache-v1\x05\0\0\0\0\0\0\0judge\x05\0\0\0\0\0\0\0cloud", 45);
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(bytes.substr(0, head.size()), head);

    LlmRequest full;
    full.role = LlmRole::see_stills;
    full.system = "Fixed part\n<<cache>>\nPer call";
    full.parts = {LlmPart::text("Look at these stills \u2013 now"), LlmPart::image_url("https://example.org/a.jpg"),
                  LlmPart::inline_image("image/png", "iVBORw0K")};
    // The members are written here with "type" before "a", while the expected key field has "a"
    // first and no spaces. This shows that the schema is keyed by its sorted compact text and not
    // by the text it was parsed from.
    full.schema = qb::json::Any(json::parse(R"({"type": "object", "a": [true, 1.5]})"));
    full.max_tokens = 900;
    full.web_search = 0;
    // The order of the fields is part of the key: version tag, role name, "cloud", tier, system
    // text with its marker, the parts, schema, token limit, web search. Each part starts with a
    // one-letter field, t, u or i, so a text and an address with equal characters differ. Changing
    // the order or a tag gives every request a new key, and answers already on disk are no longer
    // found.
    auto expected = field("llm-cache-v1") + field("see_stills") + field("cloud") + field("premium") +
                    field("Fixed part\n<<cache>>\nPer call") + field("t") + field("Look at these stills \u2013 now") +
                    field("u") + field("https://example.org/a.jpg") + field("i") + field("image/png") +
                    field("iVBORw0K") + field(R"({"a":[true,1.5],"type":"object"})") + field("900") + field("0");
    EXPECT_EQ(key_bytes(full, "premium"), expected);
    // Digests worked out apart from this code, over the same bytes.
    EXPECT_EQ(key_of(full, "premium"), "f8a58ed466730d1caa148a5211bdf118332ab8579505d916c86704027b015833");
    LlmRequest bare;
    // A missing schema and a missing web search still add an empty field each, so the fields after
    // the parts keep their places. An empty list of parts adds nothing. The defaults seen here are
    // the research role and a token limit of 0.
    EXPECT_EQ(key_bytes(bare, "balanced"), field("llm-cache-v1") + field("research") + field("cloud") +
                                               field("balanced") + field("") + field("") + field("0") + field(""));
    EXPECT_EQ(key_of(bare), "d36c28dda848c0edc929ef1429912d763ca0738a575aeb2e887876e0303e4c2d");
    // Ties the two helpers together: the key is the SHA-256 of exactly those bytes, written in
    // hex.
    EXPECT_EQ(key_of(full, "premium"), base::sha256_hex(expected));
}

TEST(LlmCacheKey, WhatTellsRequestsApart) {
    LlmRequest base_request;
    base_request.role = LlmRole::judge;
    base_request.system = "Judge it.";
    base_request.max_tokens = 400;

    auto other_role = base_request;
    other_role.role = LlmRole::see_stills;  // the same purpose, another role
    EXPECT_NE(key_of(base_request), key_of(other_role));
    EXPECT_NE(key_of(base_request, "balanced"), key_of(base_request, "premium"));

    auto one_empty_text = base_request;
    one_empty_text.parts = {LlmPart::text("")};
    EXPECT_NE(key_of(base_request), key_of(one_empty_text));
    // The empty text part adds 17 bytes: 8 for the length of its tag, 1 for the "t" itself and 8
    // for the zero length of the text.
    EXPECT_EQ(key_bytes(one_empty_text, "balanced").size(), key_bytes(base_request, "balanced").size() + 8 + 1 + 8);

    auto search_zero = base_request;
    // Web search 0 is keyed as "0" and a missing one as an empty field, so the two requests do not
    // share an answer.
    search_zero.web_search = 0;
    EXPECT_NE(key_of(base_request), key_of(search_zero));

    // The marker is part of the key although it never reaches the service.
    auto with_marker = base_request;
    with_marker.system = "Judge\n<<cache>>\nit.";
    auto without_marker = base_request;
    without_marker.system = "Judge\nit.";
    // The two requests look the same to the service, as the marker line is taken out of the body,
    // and yet each has its own cache entry.
    EXPECT_EQ(build_llm_body(with_marker, "balanced"), build_llm_body(without_marker, "balanced"));
    EXPECT_NE(key_of(with_marker), key_of(without_marker));

    // Schemas are keyed by their compact sorted text, whatever order they were built in.
    auto schema_a = base_request;
    schema_a.schema = qb::json::Any(json::parse(R"({"b": 1, "a": {"d": 2, "c": 3}})"));
    auto schema_b = base_request;
    schema_b.schema = qb::json::Any(json::parse(R"({"a": {"c": 3, "d": 2}, "b": 1})"));
    // The sorting has to reach nested objects too, because "a" holds its members c and d in
    // opposite orders in the two texts.
    EXPECT_EQ(key_of(schema_a), key_of(schema_b));
    // The same request must give the same key each time, so nothing like a time or a random value
    // may enter it. The 64 characters are the hex digits of a SHA-256.
    EXPECT_EQ(key_of(base_request), key_of(base_request));
    EXPECT_EQ(key_of(base_request).size(), 64u);
}

// ---------------------------------------------------------------- answers

TEST(LlmAnswer, ReadingTheJobResult) {
    // A null result is read as an empty answer and not as an error, with provider and model filled
    // in all the same.
    auto empty = read_llm_result(json(nullptr));
    EXPECT_EQ(empty.text, "");
    EXPECT_FALSE(empty.json);
    EXPECT_TRUE(empty.web_sources.empty());
    EXPECT_EQ(empty.provider, "quillbay");
    EXPECT_EQ(empty.model, "cloud");

    // Of the five sources two survive. An entry needs a string address; without one, or when it is
    // not an object, it is dropped. A title that is not a string only becomes empty, so the third
    // entry is kept.
    auto full = read_llm_result(json::parse(R"({
        "text": "Answer", "json": {"a": 1}, "model": "big-one", "usage": {"inputTokens": 99},
        "webSources": [{"title": "First", "url": "https://a.example"}, {"title": "No address"},
                       {"title": 7, "url": "https://c.example"}, "not an object", {"url": 5}]})"));
    EXPECT_EQ(full.text, "Answer");
    ASSERT_TRUE(full.json);
    EXPECT_EQ(full.json->get(), (json{{"a", 1}}));
    EXPECT_EQ(full.web_sources,
              (std::vector<WebSource>{{"First", "https://a.example"}, {"", "https://c.example"}}));
    // The model name and the usage in the result are not taken over: the model stays "cloud" and
    // the counts stay 0.
    EXPECT_EQ(full.model, "cloud");
    EXPECT_EQ(full.input_tokens + full.output_tokens + full.cache_read_tokens + full.cache_write_tokens +
                  full.web_search_uses,
              0u);

    // Members of the wrong type are treated like missing ones, and a JSON null counts as no JSON
    // answer.
    auto odd = read_llm_result(json::parse(R"({"text": 5, "json": null, "webSources": {"url": "x"}})"));
    EXPECT_EQ(odd.text, "");
    EXPECT_FALSE(odd.json);
    EXPECT_TRUE(odd.web_sources.empty());
}

TEST(LlmAnswer, JsonDugOutOfTheText) {
    // Text that is JSON as a whole is taken as it is, so a bare number or a quoted string counts
    // as an answer. Otherwise one object or list may sit inside prose or a code fence. With two
    // objects in the text nothing is found; the first is not picked out.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {R"({"a": 1})", R"({"a":1})"},
        {"  \u00a0[1, 2]\n ", "[1,2]"},
        {"```json\n[{\"x\": true}, 3]\n```", R"([{"x":true},3])"},
        {"Here is the plan: {\"steps\": [\"a\", \"b\"]} Hope it helps!", R"({"steps":["a","b"]})"},
        {"42", "42"},
        {"\"just text\"", R"("just text")"},
        {"} nothing opens here", std::nullopt},
        {"no brace or bracket at all", std::nullopt},
        {"[1, 2} mixed ends", std::nullopt},
        {"{\"a\": 1} and {\"b\": 2}", std::nullopt},
        {"{broken: json}", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [text, expected] : cases) {
        auto found = parse_json_answer(text);
        if (!expected) {
            EXPECT_FALSE(found) << text;
        } else {
            // Must stop the test when nothing was found, since the next line dereferences the
            // result.
            ASSERT_TRUE(found) << text;
            EXPECT_EQ(found->get().dump(), *expected) << text;
        }
    }
}

// ---------------------------------------------------------------- the disk cache

struct LlmDiskCache : ::testing::Test {
    // The order of these members matters, because they are initialised from top to bottom: dir is
    // built from temp, and variable from dir.
    test::TempDir temp;
    // Two levels that do not exist yet, so a store has to create the whole path by itself.
    std::filesystem::path dir = temp.path() / "cache" / "nested";
    CacheDirVariable variable{dir};
    ManualClock manual;
    std::vector<std::string> lines;
    cloud::CloudProgress progress = [this](std::string_view line) { lines.emplace_back(line); };
    // Has the shape of a real key, 64 lowercase hex digits. Tests that start from a request
    // replace it with that request's own key.
    std::string key = std::string(64, 'a');

    // The token counts are left at their defaults, so an answer read back from disk can be
    // compared with a new one as a whole.
    static LlmResponse answer(std::string text = "An answer") {
        LlmResponse r;
        r.text = std::move(text);
        r.json = qb::json::Any(json{{"facts", json::array({1, 2})}});
        r.web_sources = {{"Page", "https://example.org/p"}};
        r.provider = "quillbay";
        r.model = "cloud";
        return r;
    }
    std::filesystem::path file() const { return dir / (key + ".json"); }
    // Goes round the cache to put arbitrary bytes where an answer would be. The temporary stream
    // is closed at the end of the statement, so a lookup right after it sees the full content.
    void write_file(std::string_view text) const {
        std::filesystem::create_directories(dir);
        std::ofstream(file(), std::ios::binary) << text;
    }
    // A negative age puts the write time in the future. The conversion is needed because the file
    // clock may count from another epoch than the system clock.
    void age_file(std::chrono::system_clock::duration age) const {
        std::filesystem::last_write_time(file(),
                                         std::chrono::file_clock::from_sys(std::chrono::system_clock::now() - age));
    }
    // A cache as after a restart: the files, but no recent answers.
    std::optional<LlmResponse> lookup_fresh() {
        // A cache that has just stored or served a key refuses to serve it again for ten minutes.
        // A new object knows of no recent answers, so the result depends on the file alone.
        LlmCache fresh(manual.clock());
        return fresh.lookup(key, LlmRole::judge, progress);
    }
};

TEST_F(LlmDiskCache, StoreWritesOneCompactFileThatALaterRunServes) {
    LlmCache cache(manual.clock());
    // Building the cache object does not create the folder; only the store does.
    ASSERT_FALSE(std::filesystem::exists(dir));
    cache.store(key, answer());
    ASSERT_TRUE(std::filesystem::exists(file()));
    auto text = base::read_file(file());
    ASSERT_TRUE(text);
    // Unlike the request body, the file keeps its members in a fixed order that is not
    // alphabetical. The token counts for cache reads and writes have no members of their own here.
    EXPECT_EQ(*text, R"({"text":"An answer","json":{"facts":[1,2]},"web_sources":[{"title":"Page",)"
                     R"("url":"https://example.org/p"}],"provider":"quillbay","model":"cloud",)"
                     R"("input_tokens":0,"output_tokens":0})");
    // Nothing but the answer is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    auto hit = lookup_fresh();
    ASSERT_TRUE(hit);
    // Everything that answer() sets survives the way through the file, including the JSON part and
    // the sources.
    EXPECT_EQ(*hit, answer());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "AI judge reused from the result cache – no cost (same request answered 0 h ago, cloud, "
                        "input 0 / output 0 tokens saved)");
}

TEST_F(LlmDiskCache, TokenCountsAddUpOnStoreAndComeBack) {
    LlmCache cache(manual.clock());
    auto r = answer();
    r.input_tokens = 10;
    r.cache_read_tokens = 5;
    r.cache_write_tokens = 2;
    r.output_tokens = 7;
    r.model = "big";
    cache.store(key, r);
    auto hit = lookup_fresh();
    ASSERT_TRUE(hit);
    // The file has one input count, so the store folds the three together: 10 + 5 + 2 = 17. The
    // split is lost, and the cache counts read back as 0.
    EXPECT_EQ(hit->input_tokens, 17u);
    EXPECT_EQ(hit->output_tokens, 7u);
    EXPECT_EQ(hit->cache_read_tokens, 0u);
    EXPECT_EQ(lines.at(0), "AI judge reused from the result cache – no cost (same request answered 0 h ago, big, "
                           "input 17 / output 7 tokens saved)");
}

TEST_F(LlmDiskCache, AgesOfTheFile) {
    LlmCache writer(manual.clock());
    writer.store(key, answer());

    // 13 days are 13 * 24 = 312 hours, the number the progress line must show.
    age_file(13 * 24h);
    auto hit = lookup_fresh();
    ASSERT_TRUE(hit);
    EXPECT_NE(lines.at(0).find("answered 312 h ago"), std::string::npos) << lines.at(0);

    // Fourteen days and a fraction of a second is still fourteen days.
    age_file(14 * 24h + 900ms);
    // The limit is 14 * 24 * 3600 = 1209600 seconds, and the 900 ms do not count as another
    // second.
    EXPECT_TRUE(lookup_fresh());

    // One full second over the limit is too old. The lookup then also deletes the file, so a
    // lookup can change the folder.
    age_file(14 * 24h + 1s);
    EXPECT_FALSE(lookup_fresh());
    EXPECT_FALSE(std::filesystem::exists(file()));

    // The lookup before this removed the file, so it has to be written again before its age can be
    // set.
    writer.store(key, answer());
    age_file(15 * 24h);
    EXPECT_FALSE(lookup_fresh());
    EXPECT_FALSE(std::filesystem::exists(file()));

    // A file from the future is not served, and it stays.
    writer.store(key, answer());
    age_file(-2h);
    EXPECT_FALSE(lookup_fresh());
    EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(LlmDiskCache, FilesThatDoNotRead) {
    // The flag tells whether the content is served. The JSON part may be null or left out, but a
    // missing model, a negative or fractional count, a source without address or with a title that
    // is not a string, a repeated member and a cut-off end each make the whole file unusable. No
    // partly read answer is handed out.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"text":"t","json":null,"web_sources":[],"provider":"quillbay","model":"cloud","input_tokens":0,"output_tokens":0})", true},
        {R"({"text":"t","web_sources":[],"provider":"quillbay","model":"cloud","input_tokens":0,"output_tokens":0})", true},
        {R"({"text":"t","json":null,"web_sources":[],"provider":"quillbay","input_tokens":0,"output_tokens":0})", false},
        {R"({"text":"t","web_sources":[],"provider":"p","model":"m","input_tokens":-1,"output_tokens":0})", false},
        {R"({"text":"t","web_sources":[],"provider":"p","model":"m","input_tokens":1.5,"output_tokens":0})", false},
        {R"({"text":"t","web_sources":[{"title":"x"}],"provider":"p","model":"m","input_tokens":0,"output_tokens":0})", false},
        {R"({"text":"t","web_sources":[{"title":3,"url":"u"}],"provider":"p","model":"m","input_tokens":0,"output_tokens":0})", false},
        {R"({"text":"t","text":"u","web_sources":[],"provider":"p","model":"m","input_tokens":0,"output_tokens":0})", false},
        {R"({"text":"t","web_sources":[],"provider":"p","model":"m","input_tokens":0,"output_tokens":0)", false},
        {"", false},
    };
    for (auto [content, served] : cases) {
        write_file(content);
        auto hit = lookup_fresh();
        EXPECT_EQ(hit.has_value(), served) << content;
        if (hit) {
            // Null and missing both come back as no JSON part, so a caller cannot tell the two
            // files apart.
            EXPECT_FALSE(hit->json) << content;
        }
        // A damaged file stays until a store replaces it.
        EXPECT_TRUE(std::filesystem::exists(file()));
    }
    LlmCache cache(manual.clock());
    // The last case left an empty file under this key, so this store has to replace an existing
    // file, not just create one.
    cache.store(key, answer());
    EXPECT_TRUE(lookup_fresh());
}

TEST_F(LlmDiskCache, RecentAnswersGoToTheServiceAgainForTenMinutes) {
    LlmCache cache(manual.clock());
    cache.store(key, answer());
    // The file is on disk, but this same object stored it a moment ago. Asking again so soon
    // counts as wanting a new answer, so the lookup finds nothing.
    EXPECT_FALSE(cache.lookup(key, LlmRole::judge, progress));
    manual.advance(599s);
    EXPECT_TRUE(cache.recently_answered(key));
    EXPECT_FALSE(cache.lookup(key, LlmRole::judge, progress));
    // Now exactly 600 seconds have passed, and the key is no longer recent: the ten minutes
    // include second 599 but not second 600.
    manual.advance(1s);
    EXPECT_FALSE(cache.recently_answered(key));
    // The manual clock has moved, yet the file has not aged, because its age is measured with the
    // wall clock. It can therefore be served now.
    auto hit = cache.lookup(key, LlmRole::judge, progress);
    EXPECT_TRUE(hit);
    // The hit itself counts as an answer.
    EXPECT_TRUE(cache.recently_answered(key));

    // Recording prunes old keys and renews the one recorded.
    manual.advance(601s);
    // The hit above was 601 seconds ago on the manual clock, so the first key is out of its window
    // while the new one has just entered it.
    cache.record("other");
    EXPECT_FALSE(cache.recently_answered(key));
    EXPECT_TRUE(cache.recently_answered("other"));
}

TEST_F(LlmDiskCache, EmptyAnswersAreNotStoredButStillCountAsAnswered) {
    LlmCache cache(manual.clock());
    LlmResponse blank;
    // Includes U+3000, the ideographic space, so the test for blank text has to know more than the
    // ASCII white space.
    blank.text = " \n\u3000\t";
    // Writes no file but still records the key, so the two effects of a store are separate.
    cache.store(key, blank);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(cache.recently_answered(key));

    // A JSON answer alone is worth keeping.
    blank.json = qb::json::Any(json::array());
    // An empty list is enough to count as a JSON answer, even though the text is still blank.
    cache.store(key, blank);
    EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(LlmDiskCache, FolderComesFromTheVariableOnEveryCall) {
    auto first = llm_cache_dir();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, dir);
    auto elsewhere = temp.path() / "elsewhere";
    {
        // Overrides the fixture's folder for this block. The cache inside must write to the new
        // place, which works only if the folder is looked up at the time of the call.
        CacheDirVariable moved(elsewhere);
        LlmCache cache(manual.clock());
        cache.store(key, answer());
        EXPECT_TRUE(std::filesystem::exists(elsewhere / (key + ".json")));
    }
    // Nothing may have been written to the fixture's first folder in the meantime.
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Once unset, the application data folder's "llm-cache" is used.
    ::unsetenv(std::string(cache_dir_variable).c_str());
    auto fallback = llm_cache_dir();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->filename(), "llm-cache");
}

TEST_F(LlmDiskCache, AFileInTheWayOfTheFolderOnlyMeansNoCaching) {
    // Only the parent is created, so that a regular file can take the path where the cache folder
    // should be.
    std::filesystem::create_directories(dir.parent_path());
    std::ofstream(dir) << "not a folder";
    LlmCache cache(manual.clock());
    // The folder cannot be created here, and the store has to return without throwing. A cache
    // that cannot write must not cost the caller an answer already received.
    cache.store(key, answer());
    EXPECT_FALSE(cache.lookup(key, LlmRole::judge, progress));
    // The file in the way is left as it is, neither deleted nor replaced by a folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir));
}

// ---------------------------------------------------------------- the gateway without a service

TEST_F(LlmDiskCache, SignedOutGetsTheSignInMessageEvenWithTheAnswerOnDisk) {
    auto store = std::make_shared<test::MemoryCredentialStore>();
    // Port 9 (discard) on loopback: any request that went out would fail to connect.
    cloud::CloudSession session(store, "http://127.0.0.1:9");
    LlmCache cache(manual.clock());
    LlmRequest request;
    request.role = LlmRole::judge;
    request.system = "Judge the cut.";
    request.max_tokens = 300;
    // The file must lie under the key that request_llm works out for itself. The helper's default
    // tier "balanced" fits, since no scope is set.
    key = key_of(request);
    // Written through a separate object on purpose: had the cache passed to request_llm stored it,
    // the key would count as recent and the second request would not be served from disk.
    LlmCache(manual.clock()).store(key, answer());

    // The credential store is still empty, so this call is refused before the cache is asked. That
    // is why no progress line appears and the key is not recorded as answered.
    auto refused = request_llm(session, cache, request, progress);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(refused.error().display(),
              "Sign in to your ORVANTE account (top right) – AI production runs through ORVANTE Cloud.");
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(cache.recently_answered(key));

    // Signed in, the stored answer is served without any request.
    ASSERT_TRUE(store->write(secrets::cloud_session_entry, "st_token"));
    auto served = request_llm(session, cache, request, progress);
    ASSERT_TRUE(served) << served.error().display();
    EXPECT_EQ(*served, answer());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("AI judge reused from the result cache"));
}

}  // namespace
}  // namespace qb::llm

namespace qb::llm {
namespace {

// The start's clean-up of the cache folder: answers past their 14 days go, as do the temporary
// files of writes cut off more than a day ago; younger files and files from the future stay, and
// so does every old file whose name the cache never writes (the folder may be any the user set).
TEST(LlmCacheFolder, ExpiredAnswersAndOldTemporariesAreRemoved) {
    test::TempDir dir;
    // One moment is used both for setting the file times and for the clean-up call, so the ages
    // are exact and do not depend on how long the test runs.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::string name;
        std::chrono::system_clock::duration age;
        bool stays;
    };
    const std::string key(64, 'a');
    const auto old = std::chrono::hours(24 * 30);
    // Two name forms are eligible: 64 lowercase hex digits with ".json", and the same behind a dot
    // with a 12-digit hex part and ".tmp" added. Uppercase letters, 63 digits or a further ending
    // are enough for a file to stay, even at 30 days. The limits differ: the 25-hour temporary
    // goes after its one day, while an answer one minute short of 14 days stays.
    const Case cases[] = {
        {key + ".json", std::chrono::hours(24 * 14 + 1), false},
        {std::string(64, 'b') + ".json", std::chrono::hours(24 * 14) - std::chrono::minutes(1), true},
        {std::string(64, 'c') + ".json", std::chrono::hours(24), true},
        {std::string(64, 'd') + ".json", -std::chrono::hours(48), true},
        {"." + std::string(63, '0') + "f.json.0123456789ab.tmp", std::chrono::hours(25), false},
        {"." + key + ".json.ba9876543210.tmp", std::chrono::minutes(1), true},
        {"notes.txt", old, true},
        {"settings.json", old, true},
        {"expired.json", old, true},
        {"cut-off.json.tmp", old, true},
        {std::string(64, 'A') + ".json", old, true},
        {std::string(63, 'e') + ".json", old, true},
        {key + ".json.bak", old, true},
    };
    for (const auto& c : cases) {
        // The file is closed at the end of this statement, before its time is set. Writing after
        // that would move the time to the present again.
        std::ofstream(dir.path() / c.name) << "{}";
        std::filesystem::last_write_time(dir.path() / c.name, std::chrono::file_clock::from_sys(now - c.age));
    }
    std::filesystem::create_directories(dir.path() / "folder.json");
    // The two are the answer one hour past its 14 days and the temporary file of 25 hours. The
    // return value counts removed files.
    EXPECT_EQ(remove_expired_answers(dir.path(), now), 2u);
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), c.stays) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.json"));
    // A folder that does not exist is no error: there is nothing to remove, so the count is 0.
    EXPECT_EQ(remove_expired_answers(dir.path() / "absent", now), 0u);
}

}  // namespace
}  // namespace qb::llm

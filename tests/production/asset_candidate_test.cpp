// The candidate record's entries beside the generic reader: its value form, the key positions
// and the readers that keep to one form.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "production/asset_candidate.hpp"

namespace qb::production {
namespace {

// Leaves thumbUrl, title, author, sourcePage and licenseUrl unset, so the tests also cover empty
// fields. Each call builds a new record that a test may change.
AssetCandidate clip() {
    AssetCandidate c;
    c.id = "archive:film:12";
    c.provider = "archive";
    c.kind = "video";
    c.url = "https://a/film.mp4#t=12.0,24.0";
    c.width = 640;
    c.height = 480;
    c.duration_sec = 12.0;
    c.license = "Public domain";
    c.query = "1950s factory";
    return c;
}

TEST(AssetCandidateRecord, TheValueFormHasAllFifteenKeysAndNoInfiniteDuration) {
    auto c = clip();
    // JSON has no way to write infinity, so the field has to come out as null.
    c.duration_sec = std::numeric_limits<double>::infinity();
    auto value = asset_candidate_to_value(c);
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.size(), asset_candidate_field_count);
    EXPECT_TRUE(value.at("durationSec").is_null());
    EXPECT_TRUE(value.at("thumbUrl").is_null());
    // nlohmann::json keeps signed and unsigned numbers apart, and the width has to be of the
    // unsigned kind.
    EXPECT_TRUE(value.at("width").is_number_unsigned());
    // Comparing the whole text also fixes the order of the keys, which the checks on the value
    // above do not.
    EXPECT_EQ(*json::write_compact(c),
              R"({"id":"archive:film:12","provider":"archive","kind":"video","url":"https://a/film.mp4#t=12.0,24.0",)"
              R"("thumbUrl":null,"width":640,"height":480,"durationSec":null,"title":null,"author":null,)"
              R"("sourcePage":null,"license":"Public domain","licenseUrl":null,"attributionRequired":false,)"
              R"("query":"1950s factory"})");

    // Starts from a fresh clip(), because a duration that became null could not come back as
    // infinity.
    auto back = asset_candidate_from_value(asset_candidate_to_value(clip()));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, clip());
}

TEST(AssetCandidateRecord, KeysMapToTheirPositionsExactly) {
    // Positions count from 0 in the order the keys are written, so the fifteen keys run from 0 to
    // 14.
    EXPECT_EQ(match_asset_candidate_field("id"), 0u);
    EXPECT_EQ(match_asset_candidate_field("thumbUrl"), 4u);
    EXPECT_EQ(match_asset_candidate_field("durationSec"), 7u);
    EXPECT_EQ(match_asset_candidate_field("query"), 14u);
    // Nearly right keys are unknown: letter case, spelling and spaces all count.
    EXPECT_EQ(match_asset_candidate_field("thumbURL"), std::nullopt);
    EXPECT_EQ(match_asset_candidate_field("licence"), std::nullopt);
    EXPECT_EQ(match_asset_candidate_field(" id"), std::nullopt);
    EXPECT_EQ(match_asset_candidate_field(""), std::nullopt);
}

TEST(AssetCandidateRecord, TheFormReadersRefuseTheOtherForm) {
    auto object = asset_candidate_to_value(clip());
    // The array form has no keys, so a value's place alone says which field it is. The list below
    // therefore has to follow the key positions, with width sixth, at position 5.
    auto array = nlohmann::json::array();
    for (const char* key : {"id", "provider", "kind", "url", "thumbUrl", "width", "height", "durationSec", "title",
                            "author", "sourcePage", "license", "licenseUrl", "attributionRequired", "query"})
        array.push_back(object.at(key));

    EXPECT_EQ(*parse_asset_candidate_value(object), clip());
    EXPECT_EQ(*parse_asset_candidate_seq(array), clip());
    // Each reader names the form it was given, so the two messages differ only in "sequence" and
    // "map".
    EXPECT_EQ(parse_asset_candidate_value(array).error().text(),
              "invalid type: sequence, expected struct AssetCandidate");
    EXPECT_EQ(parse_asset_candidate_seq(object).error().text(), "invalid type: map, expected struct AssetCandidate");
    // For a plain string the message also quotes the value.
    EXPECT_EQ(parse_asset_candidate_seq(nlohmann::json("x")).error().text(),
              R"(invalid type: string "x", expected struct AssetCandidate)");

    // The text reader accepts the array form too, after any of the four whitespace characters JSON
    // allows.
    auto text = parse_asset_candidate_text(" \t\r\n" + array.dump());
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, clip());
}

}  // namespace
}  // namespace qb::production

// The typed records of a MediaWiki Action API answer about files (format version 2, the
// imageinfo or videoinfo property of a search generator), read strictly: a wrong type, a known
// key given twice or a missing required key anywhere fails the whole answer, while keys the
// records do not name are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace qb::assets::mediawiki {

// One extended-metadata entry; its other keys (source, hidden) are skipped.
struct Meta {
    // Whatever JSON the answer gives, held unchanged (null included).
    ::qb::json::Any value;
    bool operator==(const Meta&) const = default;
};
QB_JSON_RECORD(Meta);

// One transcoded version of a video.
struct Derivative {
    std::string src;
    // The media type with its codecs ("video/webm; codecs=\"vp9, opus\"").
    std::optional<std::string> type;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    bool operator==(const Derivative&) const = default;
};
QB_JSON_RECORD(Derivative);

// The information on one file.
struct Info {
    std::optional<std::uint64_t> size;  // bytes
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> url;
    // The rendition scaled to the width the request asked for, with its size.
    std::optional<std::string> thumburl;
    std::optional<std::uint32_t> thumbwidth;
    std::optional<std::uint32_t> thumbheight;
    std::optional<std::string> descriptionurl;
    std::optional<std::string> mime;
    // By entry name; a name given twice in one object keeps its later entry.
    std::map<std::string, Meta> extmetadata;
    std::optional<double> duration;  // seconds, audio and video files
    std::vector<Derivative> derivatives;
    bool operator==(const Info&) const = default;
};
QB_JSON_RECORD(Info);

// One file page of the generator's result.
struct Page {
    std::uint64_t pageid = 0;
    // "File:" followed by the file name.
    std::string title;
    // The page's place in the generator's result order.
    std::optional<std::uint32_t> index;
    std::vector<Info> imageinfo;
    std::vector<Info> videoinfo;
    bool operator==(const Page&) const = default;
};
QB_JSON_RECORD(Page);

struct Query {
    std::vector<Page> pages;  // in the order of the answer
    bool operator==(const Query&) const = default;
};
QB_JSON_RECORD(Query);

// The whole answer; an answer that only reports an API error has no query.
struct Resp {
    std::optional<Query> query;
    bool operator==(const Resp&) const = default;
};
QB_JSON_RECORD(Resp);

// Reads a whole answer body. The error text is the reader's message with the line and column
// where reading stopped ("missing field `pageid` at line 1 column 40").
::qb::json::Read<Resp> read_mediawiki_response(std::string_view body);

// The text of a metadata entry: a string value unchanged, any other value as its compact JSON
// (5 gives "5", true gives "true"); nothing when the map has no entry of that name.
std::optional<std::string> meta_value_text(const std::map<std::string, Meta>& extmetadata, std::string_view name);

}  // namespace qb::assets::mediawiki

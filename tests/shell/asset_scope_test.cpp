/*
 * Checks which files the app's page may load and how page and native side exchange text. The
 * fixture builds a small data folder on disk and an AssetScope over two of its folders, and
 * resolve then has to judge real paths, links and files allowed later. The other tests feed texts
 * to the URL, byte range, MIME type, page message, URI list and path joining functions and compare
 * the results. One test also sets the process-wide scope and clears it again before its checks.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "shell/asset_scope.hpp"
#include "shell/bridge_protocol.hpp"
#include "support/temp_dir.hpp"

namespace qb::shell {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so files and permissions added by one test are
// gone in the next.
class AssetScopeTest : public ::testing::Test {
protected:
    // Folders come first because an ofstream creates no parent folder, and its failure would pass
    // silently here. Each unnamed stream closes at the end of its statement, so the file is
    // complete before a test reads it.
    void SetUp() override {
        data_ = dir_.path() / "app.orvante";
        fs::create_directories(data_ / "thumbs" / "deep" / "er");
        fs::create_directories(data_ / "productions");
        fs::create_directories(dir_.path() / "media");
        fs::create_directories(data_ / "llm-cache");
        std::ofstream(data_ / "thumbs" / "deep" / "er" / "a.jpg") << "a";
        std::ofstream(data_ / "llm-cache" / "secret.json") << "s";
        std::ofstream(dir_.path() / "media" / "clip.mp4") << "m";
        // $APPDATA stands for data_ here. llm-cache and media are not listed, so they supply the
        // files that must be refused. A failure at this point also keeps the test body from
        // running.
        ASSERT_TRUE(allow_patterns(scope_, {"$APPDATA/thumbs/**", "$APPDATA/productions/**"}, data_));
    }
    test::TempDir dir_;
    fs::path data_;
    AssetScope scope_;
};

// The error kind tells the refusals apart: Invalid for a path the scope does not cover, NotFound
// for a covered path with no file behind it.
TEST_F(AssetScopeTest, FoldersAtAnyDepthAndNothingElse) {
    auto ok = scope_.resolve(data_ / "thumbs" / "deep" / "er" / "a.jpg");
    ASSERT_TRUE(ok) << ok.error().display();
    // The answer is the canonical path, so the expected one is made canonical too; the temporary
    // folder may itself be reached through a link.
    EXPECT_EQ(*ok, fs::canonical(data_ / "thumbs" / "deep" / "er" / "a.jpg"));
    auto other = scope_.resolve(data_ / "llm-cache" / "secret.json");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), ErrorKind::Invalid);
    // "../" is resolved before the match, so it cannot climb out of an allowed folder.
    EXPECT_FALSE(scope_.resolve(data_ / "thumbs" / ".." / "llm-cache" / "secret.json"));
    // The folder itself is no file, and a missing file is not found.
    EXPECT_EQ(scope_.resolve(data_ / "thumbs").error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(scope_.resolve(data_ / "thumbs" / "none.jpg").error().kind(), ErrorKind::NotFound);
    // A relative path is refused as it stands, although the same path exists below data_.
    EXPECT_EQ(scope_.resolve("thumbs/deep/er/a.jpg").error().kind(), ErrorKind::Invalid);
}

TEST_F(AssetScopeTest, LinksAreJudgedByTheirTargets) {
    // A link inside an allowed folder to a file outside it stays refused.
    fs::create_symlink(data_ / "llm-cache" / "secret.json", data_ / "thumbs" / "innocent.jpg");
    EXPECT_EQ(scope_.resolve(data_ / "thumbs" / "innocent.jpg").error().kind(), ErrorKind::Invalid);
    // A link outside to an allowed file is the allowed file.
    fs::create_symlink(data_ / "thumbs" / "deep" / "er" / "a.jpg", dir_.path() / "alias.jpg");
    EXPECT_TRUE(scope_.resolve(dir_.path() / "alias.jpg"));
    // A folder name that merely starts like an allowed one is another folder.
    fs::create_directories(data_ / "thumbs2");
    // The check below accepts any error, so the file has to exist; otherwise a mere "not found"
    // would pass even if thumbs2 were let in.
    std::ofstream(data_ / "thumbs2" / "x.jpg") << "x";
    EXPECT_FALSE(scope_.resolve(data_ / "thumbs2" / "x.jpg"));
}

TEST_F(AssetScopeTest, FilesAllowedAtRunTime) {
    auto clip = dir_.path() / "media" / "clip.mp4";
    // Refused first, so the success below can only come from allow_file.
    EXPECT_FALSE(scope_.resolve(clip));
    // The path is allowed with a detour through "..", and the plain spelling must match it
    // afterwards.
    scope_.allow_file(dir_.path() / "media" / ".." / "media" / "clip.mp4");
    EXPECT_TRUE(scope_.resolve(clip));
    // Only that file, not its neighbours.
    std::ofstream(dir_.path() / "media" / "other.mp4") << "o";
    EXPECT_FALSE(scope_.resolve(dir_.path() / "media" / "other.mp4"));
    // A folder allowed later, created after it was allowed.
    scope_.allow_folder(data_ / "sfx");
    fs::create_directories(data_ / "sfx");
    std::ofstream(data_ / "sfx" / "boom.wav") << "b";
    EXPECT_TRUE(scope_.resolve(data_ / "sfx" / "boom.wav"));
}

TEST_F(AssetScopeTest, FilesTheUserChoseOrDroppedButNoFolder) {
    auto scope = std::make_shared<AssetScope>();
    // allow_user_delivered_files takes no scope and works on the global one, so that has to be set
    // before the call. It is reset right after, which leaves later tests unaffected; the local
    // shared_ptr keeps the scope alive for the checks.
    set_global_asset_scope(scope);
    auto clip = dir_.path() / "media" / "clip.mp4";
    std::ofstream(dir_.path() / "media" / "inside.mp4") << "i";
    allow_user_delivered_files({clip.string(), (dir_.path() / "media").string(), (dir_.path() / "gone.mp4").string()});
    set_global_asset_scope(nullptr);
    EXPECT_TRUE(scope->resolve(clip));
    // A chosen folder allows nothing below it.
    EXPECT_FALSE(scope->resolve(dir_.path() / "media" / "inside.mp4"));
}

TEST(AssetPatterns, OnlyDataFolderPatternsAreAccepted) {
    AssetScope scope;
    // Each entry breaks a condition: no folder named under $APPDATA, a root other than $APPDATA, a
    // single star at the end, a ".." step, and a star inside the folder name.
    for (const char* bad : {"$APPDATA/**", "/etc/**", "$APPDATA/thumbs/*", "$APPDATA/../x/**", "$APPDATA/a*/**"})
        EXPECT_FALSE(allow_patterns(scope, {bad}, "/data")) << bad;
}

TEST(AssetUrls, DecodeOnceAndRequireAbsolutePaths) {
    EXPECT_EQ(asset_file_from_url_path("/asset/%2Fhome%2Fu%2Fa%20b.mp4").value(), fs::path("/home/u/a b.mp4"));
    // After the "/asset/" prefix the rest is "/home/u/x.jpg", hence the double slash: a path may
    // also arrive unescaped.
    EXPECT_EQ(asset_file_from_url_path("/asset//home/u/x.jpg").value(), fs::path("/home/u/x.jpg"));
    // Decoded once: an escaped percent stays a percent.
    EXPECT_EQ(asset_file_from_url_path("/asset/%2Ftmp%2F100%2525.png").value(), fs::path("/tmp/100%25.png"));
    EXPECT_FALSE(asset_file_from_url_path("/asset/relative.jpg"));
    // %00 decodes to a null byte, where C file functions stop reading: they would see "/a" and not
    // the whole path.
    EXPECT_FALSE(asset_file_from_url_path("/asset/%2Fa%00b"));
    EXPECT_FALSE(asset_file_from_url_path("/asset/%2Fbad%zz"));
    EXPECT_FALSE(asset_file_from_url_path("/asset/%2"));
    EXPECT_FALSE(asset_file_from_url_path("/index.html"));
    auto url = asset_url_for("/home/u/My clip (1).mp4");
    EXPECT_EQ(url, "quillbay://app/asset/%2Fhome%2Fu%2FMy%20clip%20(1).mp4");
    // Cutting off scheme and host leaves the part from "/asset/" on, which must decode to the path
    // the URL was made from.
    EXPECT_EQ(asset_file_from_url_path(url.substr(std::string("quillbay://app").size())).value(),
              fs::path("/home/u/My clip (1).mp4"));
}

TEST(ByteRanges, HeaderForms) {
    using K = ByteRange::Kind;
    // first and last are inclusive offsets and are compared for partial rows only; the zeros in
    // the other kinds are fillers.
    struct Case {
        const char* header;
        std::uint64_t size;
        K kind;
        std::uint64_t first, last;
    } cases[] = {
        {"", 10, K::whole, 0, 0},
        {"bytes=2-5", 10, K::partial, 2, 5},
        {"bytes=2-", 10, K::partial, 2, 9},
        {"bytes=2-100", 10, K::partial, 2, 9},
        {"bytes=-3", 10, K::partial, 7, 9},
        {"bytes=-30", 10, K::partial, 0, 9},
        {"Bytes=0-0", 10, K::partial, 0, 0},
        {"bytes=10-", 10, K::unsatisfiable, 0, 0},
        {"bytes=0-", 0, K::unsatisfiable, 0, 0},
        {"bytes=-0", 10, K::unsatisfiable, 0, 0},
        // Malformed or several ranges: the whole file is the answer.
        {"bytes=5-2", 10, K::whole, 0, 0},
        {"bytes=a-b", 10, K::whole, 0, 0},
        {"bytes=1-2,4-5", 10, K::whole, 0, 0},
        {"items=1-2", 10, K::whole, 0, 0},
        {"bytes=-", 10, K::whole, 0, 0},
        {"bytes=+1-2", 10, K::whole, 0, 0},
        {"bytes=99999999999999999999-", 10, K::whole, 0, 0},
    };
    // With 10 bytes the last valid offset is 9, so "2-100" ends at 9. "-3" asks for the last three
    // bytes, 10 - 3 = 7 up to 9, and "-30" is cut to all ten bytes yet still counts as partial.
    // The 20-digit start does not fit 64 bits and is treated as malformed, not as a start past the
    // end.
    for (const auto& c : cases) {
        auto r = parse_byte_range(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        if (c.kind == K::partial) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
}

TEST(MimeTypes, ByExtensionIgnoringCase) {
    EXPECT_EQ(mime_type_for("/a/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(mime_type_for("x.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(mime_type_for("font.woff2"), "font/woff2");
    EXPECT_EQ(mime_type_for("clip.MP4"), "video/mp4");
    EXPECT_EQ(mime_type_for("clip.webm"), "video/webm");
    EXPECT_EQ(mime_type_for("a.jpeg"), "image/jpeg");
    EXPECT_EQ(mime_type_for("v.wav"), "audio/wav");
    // Without an extension the type falls back to plain bytes.
    EXPECT_EQ(mime_type_for("noext"), "application/octet-stream");
}

TEST(PageRequests, ShapeOfACall) {
    auto r = parse_page_request(R"({"cmd":"list_jobs","args":{"limit":5}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd, "list_jobs");
    EXPECT_EQ(r->args_json, R"({"limit":5})");
    // Missing and null arguments both become an empty object, so a command gets an object in
    // either case.
    EXPECT_EQ(parse_page_request(R"({"cmd":"x"})")->args_json, "{}");
    EXPECT_EQ(parse_page_request(R"({"cmd":"x","args":null})")->args_json, "{}");
    // Refused are texts that are no JSON object, a cmd that is missing, empty or no string, and
    // arguments that are neither an object nor null.
    for (const char* bad : {"", "\"text\"", "[]", "{}", R"({"cmd":""})", R"({"cmd":5})", R"({"cmd":"x","args":[1]})",
                            R"({"cmd":"x","args":"a"})"})
        EXPECT_FALSE(parse_page_request(bad)) << bad;
}

TEST(PageRequests, ArgumentsNestedPastTheLimitAreRefusedBeforeParsing) {
    // The arguments sit one level inside the message.
    auto message = [](std::size_t levels) {
        // The brackets are balanced, so the message is valid JSON and only its depth can be at
        // fault.
        return R"({"cmd":"update_settings","args":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    auto deep = parse_page_request(message(100'000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().display(),
              "The command's arguments nest lists and objects more than 256 levels deep, more than any command "
              "takes; nothing was done.");
    // One level over the limit. The enclosing object is not counted: 256 lists inside it still
    // pass the depth check.
    EXPECT_FALSE(parse_page_request(message(257)));
    // At the limit the message is read; an array is still no argument object.
    auto at_limit = parse_page_request(message(256));
    ASSERT_FALSE(at_limit);
    EXPECT_EQ(at_limit.error().display(), "A command's arguments must be an object.");
}

TEST(PageReplies, OkAndErrorForms) {
    EXPECT_EQ(ok_reply_json(R"({"a":1})"), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(ok_reply_json("null"), R"({"ok":true,"value":null})");
    // A broken value must not be pasted into the reply, which would then be unreadable as a whole;
    // it turns into an error reply.
    EXPECT_EQ(ok_reply_json("{broken"), R"({"error":"The command's answer is not valid JSON.","ok":false})");
    EXPECT_EQ(ok_reply_json(""), R"({"error":"The command's answer is not valid JSON.","ok":false})");
    // A command answers its error as a JSON string; a bare text is taken as it is.
    EXPECT_EQ(error_reply_json(R"("NOT_FOUND: Job does not exist.")"),
              R"({"error":"NOT_FOUND: Job does not exist.","ok":false})");
    EXPECT_EQ(error_reply_json("Cancelled by user"), R"({"error":"Cancelled by user","ok":false})");
    // The JSON string is decoded to say "hi" and encoded once more, so its quotes are escaped once
    // and not twice.
    EXPECT_EQ(error_reply_json(R"("say \"hi\"")"), R"({"error":"say \"hi\"","ok":false})");
}

TEST(Drops, LocalPathsFromAUriList) {
    auto paths = paths_from_uri_list(
        "# a comment\r\nfile:///home/u/My%20Clip.mp4\r\nfile://localhost/tmp/a.wav\r\n"
        "https://example.org/x.mp4\r\nfile://otherhost/share/b.mp4\r\nfile:///bad%zz\r\n\r\nfile:///last");
    // An empty host and "localhost" both mean this machine. The comment, the web link, the file on
    // another host, the bad escape and the blank line are skipped without spoiling the rest, and
    // the last line counts without a line end.
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/My Clip.mp4", "/tmp/a.wav", "/last"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(SavePaths, AFileNameJoinsAnAbsoluteFolderOnly) {
    EXPECT_EQ(join_file_name("/home/u/Videos", "My video - YouTube Shorts.mp4").value(),
              "/home/u/Videos/My video - YouTube Shorts.mp4");
    EXPECT_EQ(join_file_name("/home/u/Videos/", "a.mp4").value(), "/home/u/Videos/a.mp4");
    // Refused are a relative or empty folder, and names that are empty, a dot step or contain a
    // slash, since those could lead to something other than a file directly in the folder.
    for (auto [folder, name] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"Videos", "a.mp4"}, {"", "a.mp4"}, {"/tmp", ""}, {"/tmp", ".."}, {"/tmp", "../a.mp4"}, {"/tmp", "."}})
        EXPECT_FALSE(join_file_name(folder, name)) << folder << " + " << name;
}

}  // namespace
}  // namespace qb::shell

#include "shell/embedded_ui.hpp"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "test_paths.hpp"

namespace qb::shell {
namespace {

// The references from index.html to other files (script sources and style sheets).
std::vector<std::string> references_in(std::string_view html, const char* pattern) {
    std::vector<std::string> found;
    std::regex re(pattern);
    std::string text(html);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

TEST(EmbeddedUi, RootAndEmptyPathServeTheIndexPage) {
    const EmbeddedFile* index = find_embedded_file("/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(find_embedded_file("/"), index);
    EXPECT_EQ(find_embedded_file(""), index);
    EXPECT_EQ(index->mime, "text/html");
    EXPECT_NE(index->bytes.find("<title>ORVANTE</title>"), std::string_view::npos);
    EXPECT_NE(index->bytes.find("<div id=\"root\"></div>"), std::string_view::npos);
}

TEST(EmbeddedUi, IndexReferencesEmbeddedScriptAndStyleWithTheirTypes) {
    const EmbeddedFile* index = find_embedded_file("/");
    ASSERT_NE(index, nullptr);

    auto scripts = references_in(index->bytes, R"re(<script[^>]*\bsrc="([^"]+)")re");
    auto styles = references_in(index->bytes, R"re(<link[^>]*rel="stylesheet"[^>]*href="([^"]+)")re");
    ASSERT_EQ(scripts.size(), 1u) << index->bytes;
    ASSERT_EQ(styles.size(), 1u) << index->bytes;
    EXPECT_TRUE(std::regex_match(scripts[0], std::regex(R"(/assets/index-[A-Za-z0-9_-]+\.js)"))) << scripts[0];
    EXPECT_TRUE(std::regex_match(styles[0], std::regex(R"(/assets/index-[A-Za-z0-9_-]+\.css)"))) << styles[0];

    const EmbeddedFile* script = find_embedded_file(scripts[0]);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->mime, "text/javascript");
    EXPECT_NE(script->bytes.find("updater_enabled"), std::string_view::npos);
    const EmbeddedFile* style = find_embedded_file(styles[0]);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->mime, "text/css");
    EXPECT_NE(style->bytes.find("--bg"), std::string_view::npos);
}

// The page runs under a policy without a script directive and without remote sources: every
// script must come from a file of its own origin.
TEST(EmbeddedUi, IndexHasNoInlineScriptAndNoRemoteAddress) {
    const EmbeddedFile* index = find_embedded_file("/");
    ASSERT_NE(index, nullptr);
    auto script_tags = references_in(index->bytes, R"re((<script[^>]*>))re");
    ASSERT_FALSE(script_tags.empty());
    for (const auto& tag : script_tags) EXPECT_NE(tag.find(" src=\"/"), std::string::npos) << tag;
    EXPECT_EQ(index->bytes.find("http://"), std::string_view::npos);
    EXPECT_EQ(index->bytes.find("https://"), std::string_view::npos);
}

TEST(EmbeddedUi, OnlyExactPathsOfTheTableAreFound) {
    for (const char* path : {"index.html", "/index.html?x=1", "/./index.html", "/assets/../index.html", "/INDEX.HTML",
                             "/assets", "/assets/", "/missing.js", "//index.html"}) {
        EXPECT_EQ(find_embedded_file(path), nullptr) << path;
    }
}

TEST(EmbeddedUi, TableMatchesTheBuiltPageByteForByte) {
    const std::filesystem::path dist = std::filesystem::path(qb::test::binary_dir) / "ui" / "dist";
    std::size_t on_disk = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) ++on_disk;
    }

    auto files = embedded_files();
    ASSERT_EQ(files.size(), on_disk);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const EmbeddedFile& file = files[i];
        SCOPED_TRACE(std::string(file.path));
        if (i > 0) {
            EXPECT_LT(files[i - 1].path, file.path);
        }
        ASSERT_TRUE(file.path.starts_with("/"));
        EXPECT_FALSE(file.mime.empty());
        EXPECT_EQ(find_embedded_file(file.path), &file);

        auto bytes = base::read_file(dist / std::string(file.path.substr(1)));
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(file.bytes.size(), bytes->size());
        EXPECT_TRUE(file.bytes == *bytes);
    }
}

}  // namespace
}  // namespace qb::shell

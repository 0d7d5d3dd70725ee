// Every stand-in family of the font table is installed: fontconfig resolves each pattern to the
// family and weight the table names, so no caption silently falls back to another face.
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/fonts.hpp"
#include "platform/platform.hpp"

namespace qb::fonts {
namespace {

// fc-match's answer for a pattern: the family list and the weight of the face it chose.
std::string match(const std::string& pattern) {
    platform::ProcessSpec spec;
    spec.argv = {"fc-match", "--format=%{family}|%{weight}", pattern};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out) << out.error().display();
    if (!out) return {};
    EXPECT_EQ(out->exit.exit_code, 0) << out->stderr_text;
    return out->stdout_text;
}

TEST(InstalledFonts, EveryStandInResolvesToItsOwnFamilyAndWeight) {
    for (const auto& alias : font_aliases()) {
        SCOPED_TRACE(std::string(alias.requested));
        FontFace face{std::string(alias.family), alias.weight};
        auto answer = match(fontconfig_pattern(face));
        auto bar = answer.find('|');
        ASSERT_NE(bar, std::string::npos) << answer;
        auto families = "," + answer.substr(0, bar) + ",";
        EXPECT_NE(families.find("," + face.family + ","), std::string::npos) << answer;
        EXPECT_EQ(answer.substr(bar + 1), std::to_string(fontconfig_weight(face.weight))) << answer;
    }
}

TEST(InstalledFonts, BoldFacesOfTheRegularStandInsAreInstalledToo) {
    for (const char* requested : {"Segoe UI", "Arial", "Times New Roman", "Courier New", "Bahnschrift"}) {
        SCOPED_TRACE(requested);
        auto face = resolve_font(requested, true);
        auto answer = match(fontconfig_pattern(face));
        EXPECT_NE(answer.find(face.family), std::string::npos) << answer;
        EXPECT_NE(answer.find("|200"), std::string::npos) << answer;
    }
}

// Subtitle styles name a face exactly as one of fontconfig's family or full names, or libass
// quietly draws with another face.
TEST(InstalledFonts, EveryFaceNameIsAnInstalledFamilyOrFullName) {
    platform::ProcessSpec spec;
    spec.argv = {"fc-list", "--format=%{family}\n%{fullname}\n"};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    ASSERT_TRUE(out) << out.error().display();
    std::set<std::string> names;
    std::string line;
    for (std::istringstream lines(out->stdout_text); std::getline(lines, line);) {
        std::istringstream parts(line);
        for (std::string name; std::getline(parts, name, ',');) names.insert(name);
    }
    for (const auto& alias : font_aliases())
        EXPECT_TRUE(names.count(std::string(alias.face))) << alias.requested << " -> " << alias.face;
}

TEST(InstalledFonts, TheFallbackFamilyIsInstalled) {
    auto answer = match(fontconfig_pattern({std::string(fallback_family), 400}));
    EXPECT_EQ(answer.rfind(std::string(fallback_family), 0), 0u) << answer;
}

TEST(InstalledFonts, AFamilyNameLeadsToTheFileOfItsInstalledFace) {
    struct Case {
        std::string requested;
        bool bold;
        std::string file;  // the file name, empty for none
    };
    std::vector<Case> cases = {
        {"Arial", true, "LiberationSans-Bold.ttf"},
        {"Segoe UI", true, "Lato-Bold.ttf"},
        {"arial", false, "LiberationSans-Regular.ttf"},
        {"Segoe UI Black", false, "Lato-Black.ttf"},
        // Fontconfig would answer with some other family: no file.
        {"No Such Family At All", false, ""},
    };
    for (const auto& c : cases) {
        auto file = installed_font_file(c.requested, c.bold);
        EXPECT_EQ(file ? file->filename().string() : std::string(), c.file) << c.requested;
    }
}

}  // namespace
}  // namespace qb::fonts

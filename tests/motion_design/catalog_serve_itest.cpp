// get_motion_catalog through `quillbay --serve`: a copy of the program with a copy of the built
// library beside it, so that removing the library touches no other test's program.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "motion_design/catalog.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion_design {
namespace {

namespace fs = std::filesystem;

// The program and its library in `folder`; the program is hard-linked where the file system
// allows it (the library is found beside the program's real path, so a symbolic link would not
// do).
void install_program_copy(const fs::path& folder) {
    const fs::path built = fs::path(test::binary_dir);
    std::error_code ec;
    fs::create_hard_link(built / "quillbay", folder / "quillbay", ec);
    if (ec) fs::copy_file(built / "quillbay", folder / "quillbay");
    fs::copy(built / "motion", folder / "motion", fs::copy_options::recursive);
}

TEST(MotionCatalogueCommand, AnswersTheInstalledCatalogueUntilTheLibraryIsGone) {
    test::TempDir program;
    install_program_copy(program.path());
    auto installed = read_motion_catalog(program.path() / "motion");
    ASSERT_TRUE(installed) << installed.error().display();
    ASSERT_FALSE(installed->empty());

    test::TempDir home;
    {
        auto core = test::ServeProcess::start(home.path(), {}, program.path() / "quillbay");
        ASSERT_TRUE(core) << core.error().display();
        auto reply = (*core)->invoke("get_motion_catalog");
        ASSERT_TRUE(reply) << reply.error().display();
        EXPECT_EQ(reply->status, 200) << reply->body;
        // The entries as the library gives them, each with its keys in ascending byte order.
        EXPECT_EQ(reply->body, json::write_compact(*installed).value());
        EXPECT_TRUE(nlohmann::json::parse(reply->body).is_array());
    }

    fs::remove_all(program.path() / "motion");
    auto core = test::ServeProcess::start(home.path(), {}, program.path() / "quillbay");
    ASSERT_TRUE(core) << core.error().display();
    auto reply = (*core)->invoke("get_motion_catalog");
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(nlohmann::json::parse(reply->body)["error"],
              "NOT_FOUND: Motion component library (catalog.json) is missing.");
}

}  // namespace
}  // namespace qb::motion_design

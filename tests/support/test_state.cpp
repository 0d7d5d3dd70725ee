/*
 * Builds an application state over a library database in the given folder, sharing one credential
 * store with the test.
 */
#include "support/test_state.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"

namespace qb::test {

TestState make_test_state(const std::filesystem::path& dir) {
    TestState out;
    auto conn = db::open_library_db(dir / "library.db");
    EXPECT_TRUE(conn) << conn.error().display();
    // EXPECT_TRUE does not stop the function, so this return protects the dereference below.
    if (!conn) return out;
    out.credentials = std::make_shared<MemoryCredentialStore>();
    AppFolders folders{dir, dir / "thumbs", dir / "bin", dir / "logs", std::nullopt};
    out.state = std::make_shared<AppState>(std::move(folders), std::move(*conn), out.credentials);
    return out;
}

}  // namespace qb::test

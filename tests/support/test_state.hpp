// An application state around a real library database in a test's folder, without job workers,
// with an in-memory credential store.
#pragma once

#include <filesystem>
#include <memory>

#include "state/app_state.hpp"
#include "support/memory_credential_store.hpp"

namespace qb::test {

// The state and the store it was given, so that tests can look into the store or make it fail.
struct TestState {
    std::shared_ptr<AppState> state;
    std::shared_ptr<MemoryCredentialStore> credentials;
};

// Opens `dir`/library.db (creating it) and builds a state with its folders inside `dir`. The
// workers are not started. A database that cannot be opened fails the calling test and gives a
// null state.
TestState make_test_state(const std::filesystem::path& dir);

}  // namespace qb::test

// The behaviour every credential store shares, checked against the in-memory store and the
// desktop keyring alike.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "secrets/credential_store.hpp"

namespace qb::test {

// Values that must come back byte for byte: empty, non-ASCII, line breaks, an embedded NUL, long.
inline std::vector<std::string> awkward_secret_values() {
    return {
        "",
        "tok\xC3\xA9n \xE2\x82\xAC with blanks ",
        "line one\nline two\r\n",
        std::string("before\0after", 12),
        std::string(8192, 'k'),
    };
}

// Runs the shared checks; `store` must hold none of the cloud entries when called.
inline void check_store_contract(secrets::CredentialStore& store) {
    using secrets::Removal;
    const auto session = secrets::cloud_session_entry;
    const auto refresh = secrets::cloud_refresh_entry;

    auto missing = store.read(session);
    ASSERT_TRUE(missing) << missing.error().display();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(store.write(session, "first"));
    ASSERT_TRUE(store.write(refresh, "other entry"));
    ASSERT_TRUE(store.write(session, "second"));  // replaces, never adds beside
    auto got = store.read(session);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "second");
    got = store.read(refresh);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "other entry");

    for (const auto& value : awkward_secret_values()) {
        ASSERT_TRUE(store.write(secrets::cloud_device_entry, value));
        auto back = store.read(secrets::cloud_device_entry);
        ASSERT_TRUE(back && back->has_value()) << value.size();
        EXPECT_EQ(**back, value);
    }

    auto removed = store.remove(session);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, Removal::removed);
    auto again = store.remove(session);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, Removal::missing);
    auto gone = store.read(session);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
    // Removing one entry leaves the others alone.
    got = store.read(refresh);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "other entry");

    auto nameless = store.write("", "x");
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error().kind(), ErrorKind::Secret);

    ASSERT_TRUE(store.remove(refresh));
    ASSERT_TRUE(store.remove(secrets::cloud_device_entry));
}

}  // namespace qb::test

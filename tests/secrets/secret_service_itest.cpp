// The desktop keyring backend against a real Secret Service. Each test runs itself a second
// time in a child process with a private session bus (and, where it needs one, a freshly
// unlocked gnome-keyring) and a throwaway home folder, so that it never touches the keyring
// of whoever runs the tests and works the same as root on a machine without a desktop.
#include "secrets/credential_store.hpp"


#include <gtest/gtest.h>

#include "base/base.hpp"
#include "secrets/store_contract.hpp"
#include "support/private_session.hpp"
#include "support/temp_dir.hpp"

namespace qb::secrets {
namespace {

using test::inner_home;
using test::run_inside;
using test::running_inside;
using test::Session;

TEST(SecretServiceStore, RoundTripsEntriesThroughTheKeyring) {
    if (!running_inside()) return run_inside(Session::keyring);

    auto store = make_secret_service_store();
    EXPECT_EQ(store->service(), "app.orvante");
    // A keyring is there to keep a sign-in.
    auto writable = store->check_writable();
    EXPECT_TRUE(writable) << writable.error().display();
    test::check_store_contract(*store);

    // The same entry name under another service is another item.
    auto other = make_secret_service_store("app.orvante.test-other");
    ASSERT_TRUE(store->write(cloud_session_entry, "ours"));
    ASSERT_TRUE(other->write(cloud_session_entry, "theirs"));
    auto ours = store->read(cloud_session_entry);
    ASSERT_TRUE(ours && ours->has_value());
    EXPECT_EQ(**ours, "ours");
    auto removed = other->remove(cloud_session_entry);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, Removal::removed);
    ours = store->read(cloud_session_entry);
    ASSERT_TRUE(ours && ours->has_value());
    EXPECT_EQ(**ours, "ours");

    // A second store object (as after a restart of the program) finds what the first stored.
    const std::string marker = "qb-secret-" + base::hex_lower(base::random_bytes(12));
    ASSERT_TRUE(store->write(provider_entry_name("openai"), marker));
    auto again = make_secret_service_store()->read(provider_entry_name("openai"));
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(**again, marker);

    // The keyring keeps its files encrypted: the value is in no file of the home folder.
    EXPECT_EQ(test::files_holding(inner_home(), marker), std::vector<std::filesystem::path>{});
    ASSERT_TRUE(store->remove(provider_entry_name("openai")));
    ASSERT_TRUE(store->remove(cloud_session_entry));
}

// What holds without a keyring: nothing is found, nothing is removed, and a write fails
// with a Secret error instead of going anywhere else.
void check_no_keyring() {
    auto store = make_secret_service_store();
    auto read = store->read(cloud_refresh_entry);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_FALSE(read->has_value());
    auto removed = store->remove(cloud_refresh_entry);
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(*removed, Removal::missing);
    const std::string marker = "qb-secret-" + base::hex_lower(base::random_bytes(12));
    auto write = store->write(cloud_refresh_entry, marker);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind(), ErrorKind::Secret);
    EXPECT_EQ(write.error().display().rfind("Key storage: no Secret Service (desktop keyring) is available: ", 0), 0u)
        << write.error().display();
    EXPECT_EQ(test::files_holding(inner_home(), marker), std::vector<std::filesystem::path>{});
    // Asked before a sign-in, the store says in plain words what the desktop lacks.
    auto writable = store->check_writable();
    ASSERT_FALSE(writable);
    EXPECT_EQ(writable.error().display(), no_keyring_for_sign_in().display());
    EXPECT_NE(writable.error().display().find("GNOME Keyring"), std::string::npos);
}

TEST(SecretServiceStore, WithoutASessionBusNothingIsStored) {
    if (!running_inside()) return run_inside(Session::no_bus);
    check_no_keyring();
}

TEST(SecretServiceStore, WithoutASecretServiceOnTheBusNothingIsStored) {
    if (!running_inside()) return run_inside(Session::bus_only);
    check_no_keyring();
}

}  // namespace
}  // namespace qb::secrets

/*
 * Checks the in-memory credential store that stands in for the desktop keyring in tests, along
 * with the fixed entry names. One test runs the shared contract; others switch on failures or a
 * missing keyring and confirm that stored values survive both. Call counters and peek show the
 * state of the store without going through the operations under test.
 */
#include "support/memory_credential_store.hpp"

#include <gtest/gtest.h>

#include "secrets/store_contract.hpp"

namespace qb::secrets {
namespace {

using test::MemoryCredentialStore;
using Op = MemoryCredentialStore::Op;

TEST(CredentialStore, EntryNamesOfTheCloudAndTheProviders) {
    EXPECT_EQ(service_name, "app.orvante");
    EXPECT_EQ(cloud_session_entry, "cloud:session");
    EXPECT_EQ(cloud_refresh_entry, "cloud:refresh");
    EXPECT_EQ(cloud_device_entry, "cloud:device");
    EXPECT_EQ(provider_entry_name("openai"), "provider:openai");
    EXPECT_EQ(provider_entry_name("openai_compatible"), "provider:openai_compatible");
}

TEST(MemoryCredentialStore, KeepsTheSharedContract) {
    MemoryCredentialStore store;
    EXPECT_EQ(store.service(), service_name);
    test::check_store_contract(store);
    // Zero because the contract removes its three entries at the end and its write under an empty
    // name is refused.
    EXPECT_EQ(store.size(), 0u);
}

TEST(MemoryCredentialStore, EachOperationCanBeToldToFail) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.write(cloud_refresh_entry, "r1"));

    store.fail(Op::read, "the keyring is locked");
    auto read = store.read(cloud_refresh_entry);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::Secret);
    EXPECT_EQ(read.error().display(), "Key storage: the keyring is locked");
    // The other operations still work while reads fail.
    EXPECT_TRUE(store.write(cloud_session_entry, "s1"));

    store.fail(Op::write, "write refused");
    auto write = store.write(cloud_refresh_entry, "r2");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().display(), "Key storage: write refused");
    // peek answers although the read failure set above is still in force, so it shows the stored
    // value whatever has been told to fail.
    EXPECT_EQ(store.peek(cloud_refresh_entry), "r1");  // a failed write changes nothing

    store.fail(Op::remove, "remove refused");
    auto removed = store.remove(cloud_refresh_entry);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().display(), "Key storage: remove refused");
    EXPECT_EQ(store.peek(cloud_refresh_entry), "r1");

    store.heal();
    auto healed = store.read(cloud_refresh_entry);
    ASSERT_TRUE(healed && healed->has_value());
    EXPECT_EQ(**healed, "r1");
    // Refused calls count and peeks do not: the two reads are the locked one and the healed one,
    // the three writes are r1, s1 and the refused r2.
    EXPECT_EQ(store.calls(Op::read), 2);
    EXPECT_EQ(store.calls(Op::write), 3);
    EXPECT_EQ(store.calls(Op::remove), 1);
}

TEST(MemoryCredentialStore, WithoutAKeyringReadsFindNothingAndWritesFail) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.write(cloud_device_entry, "ov-device"));
    store.set_unavailable(true);

    auto read = store.read(cloud_device_entry);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->has_value());
    auto write = store.write(cloud_session_entry, "token");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind(), ErrorKind::Secret);
    auto removed = store.remove(cloud_device_entry);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, Removal::missing);

    store.set_unavailable(false);
    // Being unavailable hides entries rather than dropping them, so the device value is back.
    EXPECT_EQ(store.peek(cloud_device_entry), "ov-device");
    EXPECT_FALSE(store.peek(cloud_session_entry));
}

}  // namespace
}  // namespace qb::secrets

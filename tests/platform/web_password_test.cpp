// The page's stored password: new ones as Argon2id at full cost, older and
// cheaper forms still read; and the worker threads that hash them.

#include "platform/WebPassword.h"
#include "tests/support/cheap_password.h"
#include "tests/support/qt_wait.h"

#include <QThread>

#include <argon2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace virelo {
namespace {

// Argon2id at the least cost the library allows, as a test may store it.
std::string CheapArgon2Hash(std::string_view password)
{
    // The arguments are one pass, 8 KiB of memory and one lane, with a random 16-byte salt and a
    // 32-byte tag; the encoded form must fit the 160-byte buffer.
    const std::string salt = RandomBytes(16);
    char encoded[160];
    EXPECT_EQ(argon2id_hash_encoded(1, 8, 1, password.data(), password.size(), salt.data(), salt.size(), 32, encoded,
                                    sizeof encoded),
              ARGON2_OK);
    return encoded;
}

TEST(WebPasswordHash, NewOnesAreArgon2idAtFullCostAndOlderFormsStillOpen)
{
    const std::string fresh = HashWebPassword("shack-42");
    // Fresh hashes carry 19456 KiB of memory, two passes and one lane in their header, and hashing
    // the same password twice gives two different strings.
    EXPECT_TRUE(fresh.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << fresh;
    EXPECT_NE(fresh, HashWebPassword("shack-42")) << "a salt of its own";
    const struct {
        const char* form;
        std::string stored;
        bool outdated;
    } cases[] = {
        {"new", fresh, false},
        {"PBKDF2", testing_support::CheapPbkdf2Hash("shack-42"), true},
        {"cheap Argon2id", CheapArgon2Hash("shack-42"), true},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(CheckWebPassword("shack-42", c.stored)) << c.form;
        EXPECT_FALSE(CheckWebPassword("shack-43", c.stored)) << c.form;
        EXPECT_FALSE(CheckWebPassword("", c.stored)) << c.form;
        EXPECT_EQ(WebPasswordOutdated(c.stored), c.outdated) << c.form;
    }
    // The last junk entry keeps the fresh salt and hash but claims 4194304 KiB of memory; the
    // check must refuse it rather than verify it.
    for (const std::string& junk : {std::string("shack-42"), std::string(),
                                    "$argon2id$v=19$m=4194304,t=2,p=1" + fresh.substr(fresh.rfind('$', fresh.rfind('$') - 1))})
        EXPECT_FALSE(CheckWebPassword("shack-42", junk)) << junk;
}

TEST(WebPasswordWorker, HashesAFewAtATimeAndAnswersOnItsOwnersThread)
{
    // At most two jobs run at once. running and most track concurrency inside the jobs, while done
    // and onOwner are touched only by the returned continuations, which must run on the worker's
    // own thread.
    PasswordWorker worker(2);
    std::atomic<int> running{0}, most{0};
    int done = 0;
    bool onOwner = true;
    for (int i = 0; i < 6; ++i)
        worker.Run([&]() -> std::function<void()> {
            most = std::max(most.load(), ++running);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --running;
            return [&] {
                onOwner = onOwner && QThread::currentThread() == worker.thread();
                ++done;
            };
        });
    // All six count as busy as soon as they are queued, and the count falls back to zero once
    // every continuation has run.
    EXPECT_EQ(worker.Busy(), 6);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return done == 6; }, 5000));
    EXPECT_EQ(most, 2);
    EXPECT_TRUE(onOwner);
    EXPECT_EQ(worker.Busy(), 0);
}

}  // namespace
}  // namespace virelo

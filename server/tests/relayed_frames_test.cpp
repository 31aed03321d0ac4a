// Frames through the relay's real post office and store: what the recipient gets, and what the
// sender is told when a frame is refused.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "credentials.hpp"
#include "frames.hpp"
#include "post_office.hpp"
#include "store.hpp"

namespace corvalin {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One client connection as the relay sees it: the frames it sends go through handle_frame, and
// everything it is sent (replies and deliveries alike) lands in one queue, in order.
class Connection : public Mailbox, public FrameContext, public std::enable_shared_from_this<Connection> {
 public:
  // Holds the post office by reference, so the fixture must keep it alive for as long as any
  // Connection is used.
  explicit Connection(PostOffice& post_office) : post_office_(post_office) {}

  // Runs the frame through handle_frame on the calling thread; replies and deliveries reach the
  // queue through reply and deliver.
  void send(std::string_view text) { handle_frame(*this, text); }

  // The next frame this connection was sent, waiting a bounded while for it.
  std::optional<std::string> next_frame() {
    std::unique_lock lock(mutex_);
    // Waits up to 20 seconds and returns nullopt on timeout, so a missing frame fails the test
    // instead of hanging it.
    if (!arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return !frames_.empty(); })) return std::nullopt;
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

  std::deque<std::string> take_all() {
    std::lock_guard lock(mutex_);
    // Empties the queue in one step under the lock and hands back whatever was there.
    return std::exchange(frames_, {});
  }

  // Records the user id that user_id() reports; the second argument is not used here.
  void authenticated(const std::string& user_id, const std::string&) override {
    std::lock_guard lock(mutex_);
    user_id_ = user_id;
  }
  void deliver(Outgoing item) override { push(*item.text); }
  void session_ended(bool) override {}

  const std::string& user_id() const override { return user_id_; }
  // shared_from_this needs the Connection to be owned by a shared_ptr, which is why every one here
  // is made with make_shared.
  std::shared_ptr<Mailbox> mailbox() override { return shared_from_this(); }
  void reply(std::string frame) override { push(std::move(frame)); }
  PostOffice& post_office() override { return post_office_; }

 private:
  // Both reply and deliver funnel here, so replies and deliveries share one queue in the order
  // they were pushed, and any waiter in next_frame is woken.
  void push(std::string frame) {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
    arrived_.notify_all();
  }

  PostOffice& post_office_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> frames_;
  std::string user_id_;
};

class RelayedFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns a negative value only on failure; 0 and 1 (already initialised) both let
    // the test go on.
    ASSERT_GE(sodium_init(), 0);
    // The process id in the name keeps runs of separate test processes apart, and remove_all
    // clears whatever an earlier run with the same id left behind.
    dir_ = fs::temp_directory_path() / ("corvalin-relayed-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    store_ = std::make_unique<Store>(dir_.string());
    post_office_ = std::make_unique<PostOffice>(*store_, 1 << 20);
    // Each user gets an account and a session whose stored hash is of "token-<user>", which is
    // exactly the token signed_in sends; password hash and public key are left empty.
    store_->call([](Tx& tx) {
      for (const char* user : {"alice_1", "bob_1"}) {
        tx.db.query("INSERT INTO users(user_id, display_name, password_hash, public_key, created_at) VALUES (?, ?, '', '', 0)")
            .bind(1, user).bind(2, user).run();
        tx.db.query("INSERT INTO sessions(id, user_id, token_hash, created_at, last_used) VALUES (?, ?, ?, 0, 0)")
            .bind(1, std::string("session-") + user).bind(2, user).bind(3, hash_token(std::string("token-") + user)).run();
      }
    });
    // Both users are signed in before any test body runs, so bob_1 is online as a recipient for
    // every case.
    alice_ = signed_in("alice_1");
    bob_ = signed_in("bob_1");
  }

  // Undoes SetUp in reverse: connections are detached first, the store is stopped, then the post
  // office is destroyed before the Store it was built on, and only then is the directory removed.
  void TearDown() override {
    for (auto* connection : {&alice_, &bob_}) {
      // Skips a connection that was never made, for instance when SetUp stopped early.
      if (*connection) post_office_->detach(*connection);
    }
    store_->stop();
    post_office_.reset();
    store_.reset();
    fs::remove_all(dir_);
  }

  std::shared_ptr<Connection> signed_in(const std::string& user) {
    auto connection = std::make_shared<Connection>(*post_office_);
    // The token is "token-" plus the user id, matching the hash stored in SetUp.
    connection->send(R"({"type":"auth","token":"token-)" + user + "\"}");
    // The first frame after auth must be auth_ok; value_or turns a timeout into a readable
    // mismatch rather than an exception.
    EXPECT_EQ(connection->next_frame().value_or("nothing"), R"({"type":"auth_ok"})");
    return connection;
  }

  // Every job posted so far, and what its commit hands out, is done.
  void settle() {
    // Waits for an empty job of its own; store_test shows that a job coming after others also
    // comes after their after-commit and end-of-batch actions, and this relies on that order.
    store_->call([](Tx&) {});
  }

  fs::path dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<PostOffice> post_office_;
  std::shared_ptr<Connection> alice_, bob_;
};

TEST_F(RelayedFrames, RecipientGetsTheFrameItGotBefore) {
  // 200 escapes of six characters each decode to 200 letters, showing that the id limit counts
  // decoded text: 200 passes here, while 201 is refused in the next test.
  const std::string escaped_long_id = [] {
    std::string id;
    for (int i = 0; i < 200; ++i) id += "\\u0061";
    return id;
  }();
  struct Case {
    std::string sent;
    std::string expected;  // as the relay wrote it before, keys in the library's order
    // Byte for byte as before. Not so where the sender wrote escapes of its own: the ciphertext
    // is passed on as written, which is the same string.
    bool same_text;
  };
  // Taken together, the cases show that surrounding whitespace, unknown fields and unknown meta
  // fields are dropped, escapes are decoded, the recipient is trimmed and lower-cased, the last of
  // duplicate keys wins, ring false is left out, and every delivery carries the sender's user id.
  const Case cases[] = {
      {R"({"type":"message","id":"m-1","to":"bob_1","ciphertext":"-----BEGIN PGP MESSAGE-----\n\nwcFMA0x+/=\n=abcd\n-----END PGP MESSAGE-----\n"})",
       R"({"ciphertext":"-----BEGIN PGP MESSAGE-----\n\nwcFMA0x+/=\n=abcd\n-----END PGP MESSAGE-----\n","from":"alice_1","id":"m-1","type":"message"})",
       true},
      {R"( {"ciphertext":"caf\u00e9 \/ \ud83d\ude00 \"q\" \u0000 č","to":" BOB_1 ","id":"m-\u0032","type":"message","extra":{"n":[1,2]}} )",
       R"({"ciphertext":"café / 😀 \"q\" \u0000 č","from":"alice_1","id":"m-2","type":"message"})", false},
      {R"({"type":"message","id":"m-3","to":"bob_1","ciphertext":"c","kind":"payment_status","meta":{"status":"confirmed","paymentId":"pay-\u0031","note":[{}]}})",
       R"({"ciphertext":"c","from":"alice_1","id":"m-3","kind":"payment_status","meta":{"paymentId":"pay-1","status":"confirmed"},"type":"message"})",
       true},
      {R"({"type":"message","id":")" + escaped_long_id + R"(","to":"bob_1","ciphertext":"limits are on the unescaped text"})",
       R"({"ciphertext":"limits are on the unescaped text","from":"alice_1","id":")" + std::string(200, 'a') + R"(","type":"message"})",
       true},
      {R"({"type":"receipt","id":"m-1","to":"bob_1","status":"read"})",
       R"({"from":"alice_1","id":"m-1","status":"read","type":"receipt"})", true},
      {R"({"type":"receipt","id":"m\"1","to":"bob_1","status":"deliv\u0065red"})",
       R"({"from":"alice_1","id":"m\"1","status":"delivered","type":"receipt"})", true},
      {R"({"type":"edit","id":"m-1","to":"bob_1","ciphertext":"new \"text\"\n"})",
       R"({"ciphertext":"new \"text\"\n","from":"alice_1","id":"m-1","type":"edit"})", true},
      {R"({"type":"delete_msg","id":"m-1","to":"bob_1","ciphertext":"gone\t\u00e9"})",
       R"({"ciphertext":"gone\té","from":"alice_1","id":"m-1","type":"delete_msg"})", false},
      {R"({"type":"reaction","id":"m-1","to":"bob_1","ciphertext":"👍"})",
       R"({"ciphertext":"👍","from":"alice_1","id":"m-1","type":"reaction"})", true},
      {R"({"type":"typing","to":"bob_1","isTyping":true})", R"({"from":"alice_1","isTyping":true,"type":"typing"})", true},
      {R"({"type":"typing","to":"nobody","to":"bob_1","isTyping":true,"isTyping":false})",
       R"({"from":"alice_1","isTyping":false,"type":"typing"})", true},
      {R"({"type":"call_signal","to":"bob_1","ring":true,"ciphertext":"sdp \"offer\"\r\n"})",
       R"({"ciphertext":"sdp \"offer\"\r\n","from":"alice_1","ring":true,"type":"call_signal"})", true},
      {R"({"type":"call_signal","to":"bob_1","ring":false,"ciphertext":"candidate"})",
       R"({"ciphertext":"candidate","from":"alice_1","type":"call_signal"})", true},
      {R"({"type":"call_signal","to":"bob_1","ciphertext":"hang up"})",
       R"({"ciphertext":"hang up","from":"alice_1","type":"call_signal"})", true},
      {R"({"type":"wipe","to":"bob_1"})", R"({"from":"alice_1","type":"wipe"})", true},
  };
  // Each case must produce exactly one frame for bob_1 and no error for alice_1 before the next
  // case is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    alice_->send(c.sent);
    auto got = bob_->next_frame();
    ASSERT_TRUE(got.has_value());
    // Parsing without exceptions marks a bad frame as discarded, so malformed output is reported
    // with its text rather than thrown.
    auto value = json::parse(*got, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << *got;
    auto expected = json::parse(c.expected);
    // A delivery may carry an "at" time; it must be an integer, and is copied into the expected
    // value so that only its type, not its value, is compared.
    if (value.contains("at")) {
      EXPECT_TRUE(value["at"].is_number_integer()) << *got;
      expected["at"] = value["at"];
    }
    EXPECT_EQ(value, expected) << *got;
    if (c.same_text) {
      // Byte-for-byte check: the delivered text must equal the compact dump of the expected
      // object, keys sorted.
      EXPECT_EQ(*got, expected.dump());
    }
    // Alice's replies are checked only once settle has let the store finish the job and its
    // follow-up actions; replies other than errors are allowed.
    settle();
    for (const auto& answer : alice_->take_all()) EXPECT_EQ(answer.find("\"error\""), std::string::npos) << answer;
  }
  // After the last case bob_1 must hold nothing more: one delivery per case, no duplicates.
  settle();
  EXPECT_TRUE(bob_->take_all().empty());
}

TEST_F(RelayedFrames, RefusalsSayWhatIsWrongAsBefore) {
  // One character past the 200 that the previous test accepts.
  const std::string long_id(201, 'i');
  struct Case {
    std::string sent;
    std::string expected;
  };
  // Some cases include "for" and "id" in the refusal and others leave them out: "for" is absent
  // when type itself is bad or over-long, and "id" is absent when id is the field refused. Auth
  // failures of any kind give a bare auth_error. The lone 0xC3 byte is invalid UTF-8 and counts as
  // not JSON.
  const Case cases[] = {
      {"nope", R"({"error":"frame is not JSON","type":"error"})"},
      {"", R"({"error":"frame is not JSON","type":"error"})"},
      {"{\"type\":\"message\",\"ciphertext\":\"\xC3\"}", R"({"error":"frame is not JSON","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1","ciphertext":"c"} trailing)", R"({"error":"frame is not JSON","type":"error"})"},
      {R"(["type","message"])", R"({"error":"frame must be a JSON object","type":"error"})"},
      {R"("message")", R"({"error":"frame must be a JSON object","type":"error"})"},
      {R"({"type":1})", R"({"error":"type must be a text","type":"error"})"},
      {R"({"id":"m"})", R"({"error":"type must be a text","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1"})", R"({"error":"ciphertext must be a text","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1","ciphertext":""})", R"({"error":"ciphertext must not be empty","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1","ciphertext":{"a":"b"}})", R"({"error":"ciphertext must be a text","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"","to":"bob_1","ciphertext":"c"})", R"({"error":"id must not be empty","for":"message","type":"error"})"},
      {R"({"type":"message","id":")" + long_id + R"(","to":"bob_1","ciphertext":"c"})", R"({"error":"id is too long","for":"message","type":"error"})"},
      {R"({"type":"message","to":"bob_1","ciphertext":"c"})", R"({"error":"id must be a text","for":"message","type":"error"})"},
      {R"({"type":"message","id":"m","to":"b","ciphertext":"c"})", R"({"error":"to is not a user id","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob 1","ciphertext":"c"})", R"({"error":"to is not a user id","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":")" + std::string(65, 'b') + R"(","ciphertext":"c"})", R"({"error":"to is too long","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"","ciphertext":"c"})", R"({"error":"to must not be empty","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":5,"ciphertext":"c"})", R"({"error":"to must be a text","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1","ciphertext":"c","kind":"other"})", R"({"error":"kind must be \"payment_status\"","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1","ciphertext":"c","kind":null})", R"({"error":"kind must be \"payment_status\"","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1","ciphertext":"c","kind":"payment_status"})", R"({"error":"meta must be an object","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1","ciphertext":"c","kind":"payment_status","meta":"{}"})", R"({"error":"meta must be an object","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1","ciphertext":"c","kind":"payment_status","meta":{"status":"paid"}})", R"({"error":"paymentId must be a text","for":"message","id":"m","type":"error"})"},
      {R"({"type":"message","id":"m","to":"bob_1","ciphertext":"c","kind":"payment_status","meta":{"paymentId":"p","status":")" + std::string(65, 's') + R"("}})", R"({"error":"status is too long","for":"message","id":"m","type":"error"})"},
      {R"({"type":"receipt","id":"m","to":"bob_1","status":"seen"})", R"({"error":"status must be \"delivered\" or \"read\"","for":"receipt","id":"m","type":"error"})"},
      {R"({"type":"receipt","id":"m","to":"bob_1","status":"read","groupId":"g"})", R"({"error":"unknown group","for":"receipt","id":"m","type":"error"})"},
      {R"({"type":"edit","id":"m","groupId":null,"to":"bob_1","ciphertext":"c"})", R"({"error":"unknown group","for":"edit","id":"m","type":"error"})"},
      {R"({"type":"reaction","id":"m","to":"bob_1"})", R"({"error":"ciphertext must be a text","for":"reaction","id":"m","type":"error"})"},
      {R"({"type":"typing","to":"bob_1","isTyping":"yes"})", R"({"error":"isTyping must be true or false","for":"typing","type":"error"})"},
      {R"({"type":"typing","to":"bob_1"})", R"({"error":"isTyping must be true or false","for":"typing","type":"error"})"},
      {R"({"type":"call_signal","to":"bob_1","ciphertext":"c","ring":1})", R"({"error":"ring must be true or false","for":"call_signal","type":"error"})"},
      {R"({"type":"wipe"})", R"({"error":"to must be a text","for":"wipe","type":"error"})"},
      {R"({"type":"presence_status","state":"busy"})", R"({"error":"state must be \"active\" or \"away\"","for":"presence_status","type":"error"})"},
      {R"({"type":"presence","of":"x"})", R"({"error":"of is not a user id","for":"presence","type":"error"})"},
      {R"({"type":"group_message","id":"m"})", R"({"error":"unknown group","for":"group_message","id":"m","type":"error"})"},
      {R"({"type":"dance","id":"m"})", R"({"error":"unknown frame type","for":"dance","id":"m","type":"error"})"},
      {R"({"type":"d\u0061nce"})", R"({"error":"unknown frame type","for":"dance","type":"error"})"},
      {R"({"type":")" + std::string(33, 't') + R"("})", R"({"error":"unknown frame type","type":"error"})"},
      {R"({"type":"auth","token":""})", R"({"type":"auth_error"})"},
      {R"({"type":"auth","token":")" + std::string(257, 't') + R"("})", R"({"type":"auth_error"})"},
      {R"({"type":"auth"})", R"({"type":"auth_error"})"},
      // Refused by the post office, after the frame passed: the recipient has no account.
      {R"({"type":"message","id":"m-x","to":"nobody_here","ciphertext":"c"})", R"({"error":"unknown recipient","for":"message","id":"m-x","type":"error"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    alice_->send(c.sent);
    // Each refusal goes back to the sender as its next frame; ASSERT stops the loop at the first
    // missing reply, since later cases would otherwise read replies meant for earlier ones.
    auto got = alice_->next_frame();
    ASSERT_TRUE(got.has_value());
    // Dumping the parsed literal gives the relay's key order, so the comparison is exact on the
    // reply's text.
    EXPECT_EQ(*got, json::parse(c.expected).dump());
  }

  // Before auth_ok nothing but auth is taken.
  auto stranger = std::make_shared<Connection>(*post_office_);
  stranger->send(R"({"type":"message","id":"m","to":"bob_1","ciphertext":"c"})");
  EXPECT_EQ(stranger->next_frame().value_or("nothing"),
            R"({"error":"not authenticated","for":"message","id":"m","type":"error"})");
  // A token with no matching session is refused the same way as a malformed auth frame.
  stranger->send(R"({"type":"auth","token":"wrong"})");
  EXPECT_EQ(stranger->next_frame().value_or("nothing"), R"({"type":"auth_error"})");

  // Once settled, both queues must be empty: every case gave the sender exactly one reply and the
  // recipient nothing.
  settle();
  EXPECT_TRUE(bob_->take_all().empty()) << "a refused frame reached its recipient";
  EXPECT_TRUE(alice_->take_all().empty());
}

TEST_F(RelayedFrames, PresenceProbeNamesTheNormalisedUser) {
  // Leading space, upper case and an escaped letter are all normalised away; the reply names bob_1
  // as online because the fixture signed bob_1 in.
  alice_->send(R"({"type":"presence","of":" B\u004fB_1"})");
  EXPECT_EQ(alice_->next_frame().value_or("nothing"), R"({"of":"bob_1","online":true,"type":"presence"})");
}

}  // namespace
}  // namespace corvalin

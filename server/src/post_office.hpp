#pragma once
// The relay's routing and durable queue. Its state is touched only inside store jobs: every
// decision (is the recipient connected? where does its backlog stand?) is made inside a store job,
// in the same order as the writes it depends on, so a frame is never both missed by a backlog read
// and skipped by the live push.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvalin {

class Store;
class Tx;

// One frame on its way to a connection.
struct Outgoing {
  Outgoing() = default;
  Outgoing(std::shared_ptr<const std::string> text) : text(std::move(text)) {}  // NOLINT: implicit on purpose
  std::shared_ptr<const std::string> text;
  // An outbox row that is done once written (frames other than messages, which wait for their
  // `delivered` receipt instead).
  std::int64_t outbox_seq = 0;
  // The last frame of a backlog page: once it is written the connection asks for the next page.
  bool page_end = false;
  // A queueable frame pushed live without an outbox row: if the connection dies before writing
  // it, it goes to the outbox for the recipient's next connection.
  bool requeue = false;
  std::string recipient, sender, type;
};

// A live WebSocket connection as the post office sees it. Every call may come from any thread.
class Mailbox {
 public:
  virtual ~Mailbox() = default;
  virtual void authenticated(const std::string& user_id, const std::string& session_id) = 0;
  virtual void deliver(Outgoing item) = 0;
  // The session behind this connection ended; `revoked`: ended by a sign-in elsewhere.
  virtual void session_ended(bool revoked) = 0;
};

std::shared_ptr<const std::string> frame_text(std::string text);

// Appends `value` as a JSON string, byte for byte as nlohmann's dump() writes it (the frames the
// relay builds by hand must read exactly as the ones it used to serialise). `value` is valid UTF-8:
// it came out of the JSON parser or from the service itself.
void append_json_string(std::string& out, std::string_view value);

class PostOffice {
 public:
  // `page_bytes`: how much of a backlog goes to a connection at once; kept well below the limit
  // of its write queue.
  PostOffice(Store& store, std::size_t page_bytes) : store_(store), page_bytes_(page_bytes) {}

  // Looks the token up; answers auth_ok then the backlog in order, or auth_error.
  void attach(std::shared_ptr<Mailbox> box, std::string token);
  void detach(std::shared_ptr<Mailbox> box);

  // A direct message: stored, then "sent" to the sender, then pushed to the recipient if connected.
  void send_message(std::shared_ptr<Mailbox> from_box, std::string from, std::string to, std::string id,
                    std::shared_ptr<const std::string> frame);
  // A delivery or read receipt: clears the queued message and passes the receipt on (queued).
  void receipt(std::shared_ptr<Mailbox> from_box, std::string from, std::string to, std::string id,
               std::string status, std::shared_ptr<const std::string> frame);
  // Frames kept for an offline recipient (edit, delete_msg, reaction, wipe).
  void relay_queued(std::shared_ptr<Mailbox> from_box, std::string from, std::string to, std::string type,
                    std::string id, std::shared_ptr<const std::string> frame);
  // Frames that only matter now (typing, call signals): dropped when the recipient is away.
  void relay_live(std::shared_ptr<Mailbox> from_box, std::string to, std::string type, std::string id,
                  std::shared_ptr<const std::string> frame);

  void presence_status(std::shared_ptr<Mailbox> box, bool active);
  void probe_presence(std::shared_ptr<Mailbox> box, std::string of);

  void next_page(std::shared_ptr<Mailbox> box);
  void written(std::vector<std::int64_t> outbox_seqs);
  void requeue(std::vector<Outgoing> items);

  // Only inside a store job or after-commit action: ends the live connections of
  // these sessions.
  void end_sessions(const std::vector<std::string>& session_ids, bool revoked);

 private:
  struct BoxState {
    std::shared_ptr<Mailbox> box;
    std::string user_id, session_id;
    bool active = true;
    bool catching_up = true;
    std::int64_t cursor = 0;
    std::unordered_set<std::string> watching;
  };

  std::vector<Outgoing> read_page(Tx& tx, BoxState& state);
  // Every message and receipt names its recipient; the answer is remembered since accounts are
  // never removed (one that ever can be must be forgotten here too).
  bool user_exists(Tx& tx, const std::string& user_id);
  bool online(const std::string& user_id) const;
  std::vector<std::shared_ptr<Mailbox>> live_boxes(const std::string& user_id) const;
  void refuse(Tx& tx, const std::shared_ptr<Mailbox>& box, const std::string& about, const std::string& id,
              const std::string& text);
  void queue_or_push(Tx& tx, const std::string& from, const std::string& to, const std::string& type,
                     const std::shared_ptr<const std::string>& frame);
  void presence_changed(Tx& tx, const std::string& user_id, bool was_online);

  Store& store_;
  std::size_t page_bytes_;
  // Touched only inside store jobs, which run one at a time.
  std::unordered_map<Mailbox*, BoxState> boxes_;
  std::unordered_map<std::string, std::vector<Mailbox*>> by_user_;
  std::unordered_map<std::string, std::unordered_set<Mailbox*>> watchers_;
  static constexpr std::size_t kKnownUsersLimit = 1 << 20;
  std::unordered_set<std::string> known_users_;
};

std::string error_frame(const std::string& about, const std::string& id, const std::string& text);

}  // namespace corvalin

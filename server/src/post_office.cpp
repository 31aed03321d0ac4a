/*
 * Routes frames between connected mailboxes and the outbox table. Every routing step runs as a
 * store job, and each delivery waits in after_commit until its transaction commits. attach
 * registers a connection and sends its backlog a page at a time. The connection then asks for
 * further pages through next_page and reports finished rows through written. Messages stay queued
 * until the recipient's receipt deletes them. Other queueable frames are stored for absent
 * recipients or pushed live carrying requeue data. Online and offline transitions go to mailboxes
 * that probed that user.
 */
#include "post_office.hpp"

#include <nlohmann/json.hpp>

#include "credentials.hpp"
#include "router.hpp"
#include "store.hpp"

namespace corvalin {
namespace {

// A backlog is handed out in pages so that a long absence full of attachments does not land in a
// connection's write queue all at once.
constexpr int kPageRows = 256;

}  // namespace

std::shared_ptr<const std::string> frame_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Plain bytes are copied a run at a time, and only quote, backslash and control bytes below 0x20
// are escaped. Bytes from 0x80 up pass through unchanged, which keeps UTF-8 intact.
void append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(value.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(value.data() + plain, value.size() - plain);
  out.push_back('"');
}

std::string error_frame(const std::string& about, const std::string& id, const std::string& text) {
  nlohmann::json j{{"type", "error"}, {"error", text}};
  if (!about.empty()) j["for"] = about;
  if (!id.empty()) j["id"] = id;
  return j.dump();
}

bool PostOffice::user_exists(Tx& tx, const std::string& user_id) {
  if (known_users_.count(user_id)) return true;
  if (!tx.db.query("SELECT 1 FROM users WHERE user_id = ?").bind(1, user_id).step()) return false;
  // Once the cache holds kKnownUsersLimit names it is cleared whole, which bounds memory; later
  // lookups then go to the database again.
  if (known_users_.size() >= kKnownUsersLimit) known_users_.clear();
  known_users_.insert(user_id);
  return true;
}

bool PostOffice::online(const std::string& user_id) const {
  auto it = by_user_.find(user_id);
  if (it == by_user_.end()) return false;
  // A user counts as online only while at least one of its connections is still active.
  for (auto* box : it->second)
    if (boxes_.at(box).active) return true;
  return false;
}

std::vector<std::shared_ptr<Mailbox>> PostOffice::live_boxes(const std::string& user_id) const {
  std::vector<std::shared_ptr<Mailbox>> out;
  auto it = by_user_.find(user_id);
  if (it == by_user_.end()) return out;
  for (auto* box : it->second) {
    const auto& state = boxes_.at(box);
    // Connections still paging through their backlog are skipped; they get only what their backlog
    // reads return.
    if (!state.catching_up) out.push_back(state.box);
  }
  return out;
}

void PostOffice::refuse(Tx& tx, const std::shared_ptr<Mailbox>& box, const std::string& about,
                        const std::string& id, const std::string& text) {
  // Like every delivery here, the error goes out only once the job's transaction commits.
  tx.after_commit([box, f = frame_text(error_frame(about, id, text))] { box->deliver({f}); });
}

std::vector<Outgoing> PostOffice::read_page(Tx& tx, BoxState& state) {
  std::vector<Outgoing> items;
  // Each page resumes after the cursor, the seq of the last row handed out, and reads at most
  // kPageRows rows in seq order.
  auto q = tx.db.query("SELECT seq, type, frame FROM outbox WHERE recipient = ? AND seq > ? ORDER BY seq LIMIT ?");
  q.bind(1, state.user_id).bind(2, state.cursor).bind(3, std::int64_t{kPageRows});
  std::size_t bytes = 0;
  // Reading stops once page_bytes_ is reached, but the row that crosses the limit is still
  // included. With page_bytes_ 1000 and rows of 600 bytes, a page holds two rows.
  while (bytes < page_bytes_ && q.step()) {
    Outgoing item;
    auto seq = q.integer(0);
    // Only rows that are not messages get an outbox_seq, so written deletes them once sent;
    // message rows wait for the recipient's receipt.
    if (q.text(1) != "message") item.outbox_seq = seq;
    item.text = frame_text(q.text(2));
    bytes += item.text->size();
    state.cursor = seq;
    items.push_back(std::move(item));
  }
  // A page short in both row count and bytes means the outbox is drained, and the connection turns
  // live. Otherwise the last item carries page_end, so the connection asks for more through
  // next_page.
  if (items.size() < static_cast<std::size_t>(kPageRows) && bytes < page_bytes_) state.catching_up = false;
  else items.back().page_end = true;
  return items;
}

void PostOffice::attach(std::shared_ptr<Mailbox> box, std::string token) {
  store_.post([this, box, token_hash = hash_token(token)](Tx& tx) {
    auto q = tx.db.query("SELECT id, user_id FROM sessions WHERE token_hash = ?");
    q.bind(1, token_hash);
    if (!q.step()) {
      tx.after_commit([box] { box->deliver({frame_text(R"({"type":"auth_error"})")}); });
      return;
    }
    // This check comes after a successful token lookup, so an already registered connection that
    // sends another valid token is refused instead of being registered twice.
    if (boxes_.count(box.get())) {
      refuse(tx, box, "auth", "", "already authenticated");
      return;
    }
    std::string session_id = q.text(0), user_id = q.text(1);
    tx.db.query("UPDATE sessions SET last_used = ? WHERE id = ?").bind(1, now_ms()).bind(2, session_id).run();
    // Presence is sampled before registering, so presence_changed can tell whether this connection
    // brought the user online.
    bool was_online = online(user_id);
    auto& state = boxes_[box.get()];
    state.box = box;
    state.user_id = user_id;
    state.session_id = session_id;
    by_user_[user_id].push_back(box.get());
    // The first page is read in the registering job. The after-commit action sends it after
    // auth_ok, so auth_ok comes before any backlog frame.
    auto backlog = read_page(tx, state);
    tx.after_commit([box, user_id, session_id, backlog = std::move(backlog)]() mutable {
      box->authenticated(user_id, session_id);
      box->deliver({frame_text(R"({"type":"auth_ok"})")});
      for (auto& item : backlog) box->deliver(std::move(item));
    });
    presence_changed(tx, user_id, was_online);
  });
}

void PostOffice::detach(std::shared_ptr<Mailbox> box) {
  store_.post([this, box](Tx& tx) {
    auto it = boxes_.find(box.get());
    if (it == boxes_.end()) return;
    auto user_id = it->second.user_id;
    bool was_online = online(user_id);
    // Removes this connection from every watchers_ set it joined through probe_presence, and drops
    // sets left empty.
    for (const auto& watched : it->second.watching) {
      auto w = watchers_.find(watched);
      if (w == watchers_.end()) continue;
      w->second.erase(box.get());
      if (w->second.empty()) watchers_.erase(w);
    }
    auto& list = by_user_[user_id];
    std::erase(list, box.get());
    if (list.empty()) by_user_.erase(user_id);
    boxes_.erase(it);
    presence_changed(tx, user_id, was_online);
  });
}

void PostOffice::send_message(std::shared_ptr<Mailbox> from_box, std::string from, std::string to, std::string id,
                              std::shared_ptr<const std::string> frame) {
  StoreJob job;
  job.work = [this, from_box, from, to, id, frame](Tx& tx) {
    if (!user_exists(tx, to)) {
      refuse(tx, from_box, "message", id, "unknown recipient");
      return;
    }
    auto at = now_ms();
    // A re-send of a message that is still queued keeps its place in the queue.
    tx.db.query("INSERT OR IGNORE INTO outbox(recipient, sender, type, msg_id, frame, created_at) "
                "VALUES (?, ?, 'message', ?, ?, ?)")
        .bind(1, to).bind(2, from).bind(3, id).bind_unowned(4, *frame).bind(5, at).run();
    // Written out directly in the key order nlohmann's dump() gives: one per message, on the
    // writer thread.
    std::string sent_text = "{\"at\":" + std::to_string(at) + ",\"id\":";
    // The receipt is built by hand with keys in alphabetical order, e.g.
    // {"at":1700,"id":"m1","status":"sent","to":"u2","type":"receipt"}.
    append_json_string(sent_text, id);
    sent_text.append(",\"status\":\"sent\",\"to\":");
    append_json_string(sent_text, to);
    sent_text.append(",\"type\":\"receipt\"}");
    auto sent = frame_text(std::move(sent_text));
    // live_boxes is evaluated inside the job, so the targets match the registrations as of the row
    // just written.
    tx.after_commit([from_box, sent, frame, targets = live_boxes(to)] {
      from_box->deliver({sent});
      for (const auto& target : targets) target->deliver({frame});
    });
  };
  // No "sent" without a committed row: the sender keeps the message pending and re-sends it.
  job.failed = [from_box, id](std::exception_ptr) {
    from_box->deliver({frame_text(error_frame("message", id, "not stored, send again"))});
  };
  store_.post(std::move(job));
}

void PostOffice::queue_or_push(Tx& tx, const std::string& from, const std::string& to, const std::string& type,
                               const std::shared_ptr<const std::string>& frame) {
  auto targets = live_boxes(to);
  // With no live connection, the frame is stored without a msg_id. read_page later gives it an
  // outbox_seq, so it is deleted once written.
  if (targets.empty()) {
    tx.db.query("INSERT INTO outbox(recipient, sender, type, msg_id, frame, created_at) VALUES (?, ?, ?, NULL, ?, ?)")
        .bind(1, to).bind(2, from).bind(3, type).bind_unowned(4, *frame).bind(5, now_ms()).run();
    return;
  }
  tx.after_commit([targets, frame, from, to, type] {
    bool first = true;
    for (const auto& target : targets) {
      Outgoing item{frame};
      // Only the first connection carries the requeue data. If it dies before writing, the frame
      // is stored once, not once per connection.
      if (first) {
        item.requeue = true;
        item.recipient = to;
        item.sender = from;
        item.type = type;
        first = false;
      }
      target->deliver(std::move(item));
    }
  });
}

void PostOffice::receipt(std::shared_ptr<Mailbox> from_box, std::string from, std::string to, std::string id,
                         std::string status, std::shared_ptr<const std::string> frame) {
  store_.post([this, from_box, from, to, id, status, frame](Tx& tx) {
    if (!user_exists(tx, to)) {
      refuse(tx, from_box, "receipt", id, "unknown recipient");
      return;
    }
    // A receipt travels back to the message's sender, so from and to swap roles: this deletes the
    // message that to sent to from under this id.
    tx.db.query("DELETE FROM outbox WHERE recipient = ? AND sender = ? AND msg_id = ? AND type = 'message'")
        .bind(1, from).bind(2, to).bind(3, id).run();
    queue_or_push(tx, from, to, "receipt", frame);
  });
}

void PostOffice::relay_queued(std::shared_ptr<Mailbox> from_box, std::string from, std::string to, std::string type,
                              std::string id, std::shared_ptr<const std::string> frame) {
  store_.post([this, from_box, from, to, type, id, frame](Tx& tx) {
    if (!user_exists(tx, to)) {
      refuse(tx, from_box, type, id, "unknown recipient");
      return;
    }
    queue_or_push(tx, from, to, type, frame);
  });
}

void PostOffice::relay_live(std::shared_ptr<Mailbox> from_box, std::string to, std::string type, std::string id,
                            std::shared_ptr<const std::string> frame) {
  store_.post([this, from_box, to, type, id, frame](Tx& tx) {
    // Every registered connection gets live frames, including ones catching up or inactive. For an
    // absent user, the lookup only decides whether to send an error; otherwise the frame is
    // dropped.
    auto it = by_user_.find(to);
    if (it == by_user_.end()) {
      if (!user_exists(tx, to)) refuse(tx, from_box, type, id, "unknown recipient");
      return;
    }
    std::vector<std::shared_ptr<Mailbox>> targets;
    for (auto* box : it->second) targets.push_back(boxes_.at(box).box);
    tx.after_commit([targets, frame] {
      for (const auto& target : targets) target->deliver({frame});
    });
  });
}

void PostOffice::presence_changed(Tx& tx, const std::string& user_id, bool was_online) {
  bool now_online = online(user_id);
  // Watchers hear only transitions, so a second connection for a user already online sends
  // nothing.
  if (now_online == was_online) return;
  auto it = watchers_.find(user_id);
  if (it == watchers_.end()) return;
  std::vector<std::shared_ptr<Mailbox>> targets;
  for (auto* box : it->second) targets.push_back(boxes_.at(box).box);
  auto frame = frame_text(nlohmann::json{{"type", "presence"}, {"of", user_id}, {"online", now_online}}.dump());
  tx.after_commit([targets, frame] {
    for (const auto& target : targets) target->deliver({frame});
  });
}

void PostOffice::presence_status(std::shared_ptr<Mailbox> box, bool active) {
  store_.post([this, box, active](Tx& tx) {
    auto it = boxes_.find(box.get());
    if (it == boxes_.end()) return;
    bool was_online = online(it->second.user_id);
    it->second.active = active;
    presence_changed(tx, it->second.user_id, was_online);
  });
}

void PostOffice::probe_presence(std::shared_ptr<Mailbox> box, std::string of) {
  store_.post([this, box, of](Tx& tx) {
    auto it = boxes_.find(box.get());
    if (it == boxes_.end()) return;
    // Watching is bounded by what a client probes: its contacts.
    if (it->second.watching.size() < 5000 && it->second.watching.insert(of).second) watchers_[of].insert(box.get());
    auto frame = frame_text(nlohmann::json{{"type", "presence"}, {"of", of}, {"online", online(of)}}.dump());
    tx.after_commit([box, frame] { box->deliver({frame}); });
  });
}

void PostOffice::next_page(std::shared_ptr<Mailbox> box) {
  store_.post([this, box](Tx& tx) {
    auto it = boxes_.find(box.get());
    // Once the backlog is drained or the connection is gone, a late page request does nothing.
    if (it == boxes_.end() || !it->second.catching_up) return;
    auto items = read_page(tx, it->second);
    tx.after_commit([box, items = std::move(items)]() mutable {
      for (auto& item : items) box->deliver(std::move(item));
    });
  });
}

void PostOffice::written(std::vector<std::int64_t> outbox_seqs) {
  store_.post([seqs = std::move(outbox_seqs)](Tx& tx) {
    for (auto seq : seqs) tx.db.query("DELETE FROM outbox WHERE seq = ?").bind(1, seq).run();
  });
}

void PostOffice::requeue(std::vector<Outgoing> items) {
  store_.post([this, items = std::move(items)](Tx& tx) {
    // Each item goes through queue_or_push again, so it is pushed to the recipient's live
    // connections if there are any, and otherwise stored.
    for (const auto& item : items) queue_or_push(tx, item.sender, item.recipient, item.type, item.text);
  });
}

void PostOffice::end_sessions(const std::vector<std::string>& session_ids, bool revoked) {
  std::unordered_set<std::string> ended(session_ids.begin(), session_ids.end());
  // Every registered connection is checked against the set; connections of other sessions are left
  // alone.
  for (auto& [ptr, state] : boxes_)
    if (ended.count(state.session_id)) state.box->session_ended(revoked);
}

}  // namespace corvalin

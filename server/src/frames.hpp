#pragma once
// What the relay does with one frame from a client: check its routing fields, build the frame the
// recipient gets (with the authenticated sender in `from`, never the sender's say-so) and hand it
// to the post office. The ciphertext is carried, never read.
#include <memory>
#include <string>
#include <string_view>

namespace corvalin {

class Mailbox;
class PostOffice;

class FrameContext {
 public:
  virtual ~FrameContext() = default;
  // Empty until the connection's auth_ok.
  virtual const std::string& user_id() const = 0;
  virtual std::shared_ptr<Mailbox> mailbox() = 0;
  virtual void reply(std::string frame) = 0;
  virtual PostOffice& post_office() = 0;
};

void handle_frame(FrameContext& ctx, std::string_view text);

}  // namespace corvalin

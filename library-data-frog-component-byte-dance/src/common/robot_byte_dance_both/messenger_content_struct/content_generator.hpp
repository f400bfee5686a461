#pragma once

#include <string>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace robot_byte_dance_both::messenger_content_struct {

// The content of one chat message.
class TraitMessengerRobotContentGenerator {
 public:
  virtual ~TraitMessengerRobotContentGenerator() = default;
  [[nodiscard]] virtual std::string msg_type() const = 0;
  // The message's content as the text the open API carries in "content".
  [[nodiscard]] virtual crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::string> to_message_content()
      const = 0;
};

}  // namespace robot_byte_dance_both::messenger_content_struct

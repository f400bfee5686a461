#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "robot_byte_dance_both/messenger_content_struct/content_generator.hpp"

namespace robot_byte_dance_both::messenger_content_struct {

// The header colours, drawn once per header: index floor(r * 12).
inline constexpr std::array<std::string_view, 12> card_template_names = {
    "blue", "wathet", "turquoise", "green", "yellow", "orange", "red", "carmine", "violet", "purple", "indigo", "grey"};

struct MessageBodyCardHeaderTitle {
  std::string tag = "plain_text";
  std::string content;
};

struct MessageBodyCardHeader {
  MessageBodyCardHeaderTitle title;
  std::string template_name;
};

struct MessageBodyCardConfig {
  bool enable_forward = false;
};

// A horizontal rule element: {"tag":"hr"}.
struct MessageBodyCardObjectLine {
  [[nodiscard]] nlohmann::json to_value() const;
};

// A markdown element: {"content":"...","tag":"markdown"}.
struct MessageBodyCardObjectMarkDown {
  std::string content;
  [[nodiscard]] nlohmann::json to_value() const;
};

// An interactive card. Elements are JSON values with ascending keys; the card itself renders in
// its declared order, compact.
class MessageBodyCard final : public TraitMessengerRobotContentGenerator {
 public:
  using Draw = std::function<double()>;

  // A card with the title and a colour drawn from `draw` (the thread's generator by default).
  static MessageBodyCard from_title(std::string title, const Draw& draw = {});

  MessageBodyCard& push_object(nlohmann::json element);
  MessageBodyCard& push_markdown(std::string content);
  MessageBodyCard& push_line();
  MessageBodyCard& insert_open_user_id(std::string open_id);

  [[nodiscard]] std::string msg_type() const override { return "interactive"; }
  [[nodiscard]] crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::string> to_message_content()
      const override;

  [[nodiscard]] const MessageBodyCardHeader& header() const { return m_header; }
  [[nodiscard]] const std::vector<nlohmann::json>& elements() const { return m_elements; }

 private:
  std::optional<std::set<std::string>> m_open_ids;
  MessageBodyCardHeader m_header;
  MessageBodyCardConfig m_config;
  std::vector<nlohmann::json> m_elements;
};

}  // namespace robot_byte_dance_both::messenger_content_struct

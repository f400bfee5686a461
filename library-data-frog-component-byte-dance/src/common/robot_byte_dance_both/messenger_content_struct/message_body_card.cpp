/*
 * Builds an interactive chat card step by step and renders it as compact JSON text. from_title()
 * sets the title and draws a header colour, the push methods append elements and return the card
 * for chaining, and to_message_content() serialises the result without changing it. Elements are
 * stored as finished JSON values, so their content is not checked on the way in.
 */
#include "robot_byte_dance_both/messenger_content_struct/message_body_card.hpp"

#include <cmath>

#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/trait_random_cloned.hpp"

namespace robot_byte_dance_both::messenger_content_struct {

namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// Adapts a plain function to the random_f64() interface that random_cloned() is given; an empty
// function falls back to the shared generator. It holds a reference, so it must not outlive the
// `draw` it was made from.
struct DrawSource {
  const MessageBodyCard::Draw& draw;
  double random_f64() const { return draw ? draw() : crossed_shared_zoviviroz::crossed_system_math::CrateRandom::random_f64(); }
};

// With the index rule floor(r * 12), a draw of 0.5 gives index 6, "red". Passing a fixed `draw`
// makes the colour predictable.
std::string draw_template(const MessageBodyCard::Draw& draw) {
  const std::vector<std::string> names(card_template_names.begin(), card_template_names.end());
  auto picked = crossed_shared_zoviviroz::crossed_system_math::TraitRandomCloned::random_cloned(names, DrawSource{draw});
  // A draw is below 1, so the pick cannot miss; the first colour stands in if it ever does.
  return picked ? std::move(*picked) : names.front();
}

}  // namespace

nlohmann::json MessageBodyCardObjectLine::to_value() const { return nlohmann::json{{"tag", "hr"}}; }

nlohmann::json MessageBodyCardObjectMarkDown::to_value() const {
  return nlohmann::json{{"content", content}, {"tag", "markdown"}};
}

MessageBodyCard MessageBodyCard::from_title(std::string title, const Draw& draw) {
  MessageBodyCard card;
  card.m_header.title.content = std::move(title);
  card.m_header.template_name = draw_template(draw);
  return card;
}

MessageBodyCard& MessageBodyCard::push_object(nlohmann::json element) {
  m_elements.push_back(std::move(element));
  return *this;
}

MessageBodyCard& MessageBodyCard::push_markdown(std::string content) {
  return push_object(MessageBodyCardObjectMarkDown{std::move(content)}.to_value());
}

MessageBodyCard& MessageBodyCard::push_line() { return push_object(MessageBodyCardObjectLine{}.to_value()); }

// The set is created on first use, so a card without ids stays distinct from one with them.
// Repeated ids collapse into one.
MessageBodyCard& MessageBodyCard::insert_open_user_id(std::string open_id) {
  if (!m_open_ids) m_open_ids.emplace();
  m_open_ids->insert(std::move(open_id));
  return *this;
}

CrateResult<std::string> MessageBodyCard::to_message_content() const {
  using Ordered = nlohmann::ordered_json;
  // Calling element.dump() without an error handler throws on invalid UTF-8, and the catch below
  // turns that into an error result instead of letting it escape.
  try {
    Ordered card = Ordered::object();
    // Without ids the key is still written, as null; otherwise the ids come out sorted.
    card["open_ids"] = m_open_ids ? Ordered(std::vector<std::string>(m_open_ids->begin(), m_open_ids->end())) : Ordered(nullptr);
    card["header"]["title"]["tag"] = m_header.title.tag;
    card["header"]["title"]["content"] = m_header.title.content;
    card["header"]["template"] = m_header.template_name;
    card["config"]["enable_forward"] = m_config.enable_forward;
    // Assigning an empty array first makes a card without elements render []. The reference points
    // into the card's storage, so no key may be added to the card while it is in use.
    auto& elements = card["elements"] = Ordered::array();
    // Elements keep their ascending key order.
    for (const auto& element : m_elements) elements.push_back(Ordered::parse(element.dump()));
    // Indent -1 gives one line, and false leaves non-ASCII text unescaped. Invalid UTF-8 in the
    // title or an id becomes the replacement character.
    return card.dump(-1, ' ', false, Ordered::error_handler_t::replace);
  } catch (const std::exception& error) {
    return std::unexpected(CrateError::located(std::string("to_message_content to string error: ") + error.what()));
  }
}

}  // namespace robot_byte_dance_both::messenger_content_struct

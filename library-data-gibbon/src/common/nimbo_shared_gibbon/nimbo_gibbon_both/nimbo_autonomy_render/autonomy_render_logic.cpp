/*
 * Draws a placeholder picture at random and has it bound at a named point of the page's face
 * manager. The base address is read from the environment, checked and expanded into a list, from
 * which one address is picked. That address becomes image data, either as a plain address or as a
 * remote download, and is then given its size limits, wrapped in a change request and sent. A
 * failing step returns its error at once, so an unusable setting, source or binding point ends the
 * work before the send.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic {

using autonomy_render_logic_face_u_native::UFacePictureSource;
using command::to_face_native::to_face_native_16_change_bundle_item::ToFaceNative16ChangeBundleItemRequest;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_math::CrateRandom;
using crossed_shared_zoviviroz::crossed_system_math::saturating_unsigned;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess;

namespace {

// Pictures are numbered from 1 up to and including this count. The two-digit names keep an even
// width only up to 99.
inline constexpr std::size_t kPlaceholderCount = 77;

// Where the placeholder pictures are served: an http or https address with a host, and no query
// or fragment, so that "/picture-NN.png" can follow it. Read on every use; never built in.
CrateResult<std::string> placeholder_picture_base() {
  auto value = CrossedProcess::environment_variable(AutonomyRenderLogic::picture_base_setting);
  if (!value || value->empty()) {
    return located_error(fmt::format("placeholder pictures need {}: the http(s) address they are served under",
                                     AutonomyRenderLogic::picture_base_setting));
  }
  std::string base = std::move(*value);
  while (base.ends_with('/')) base.pop_back();
  const auto scheme_end = base.find("://");
  const std::string_view scheme = std::string_view(base).substr(0, scheme_end);
  const bool web = scheme_end != std::string::npos && (scheme == "http" || scheme == "https");
  const bool has_host = web && scheme_end + 3 < base.size() && base[scheme_end + 3] != '/';
  // The parameter is unsigned so that bytes above 0x7F compare as large values; as negative chars
  // they would count as control characters and be refused.
  const bool plain = std::ranges::none_of(base, [](unsigned char c) { return c <= ' ' || c == '?' || c == '#' || c == 0x7F; });
  if (!has_host || !plain) {
    return located_error(fmt::format("{} is not an http(s) address: \"{}\"", AutonomyRenderLogic::picture_base_setting, base));
  }
  return base;
}

// The placeholder pictures under the base.
CrateResult<std::vector<std::string>> placeholder_pictures() {
  auto base = placeholder_picture_base();
  if (!base) return std::unexpected(std::move(base.error()));
  std::vector<std::string> urls;
  urls.reserve(kPlaceholderCount);
  for (std::size_t i = 1; i <= kPlaceholderCount; ++i) urls.push_back(fmt::format("{}/picture-{:02}.png", *base, i));
  return urls;
}

}  // namespace

CrateResult<std::string> AutonomyRenderLogic::random_img_url() {
  auto urls = placeholder_pictures();
  if (!urls) return std::unexpected(std::move(urls.error()));
  // A draw of 0.5 gives 38.5, floored to index 38, which is picture-39.png because the names start
  // at 1.
  const auto index = saturating_unsigned<std::size_t>(std::floor(CrateRandom::random_f64() * static_cast<double>(urls->size())));
  std::optional<std::string> picked;
  // A draw of 1.0 would give index 77, one past the end. The pick then stays empty and the unwrap
  // below has to deal with it, instead of the vector being read out of range.
  if (index < urls->size()) picked = std::move((*urls)[index]);
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::move(picked), [] { return crate_zoviviroz::private_export::location_text(); });
}

asio::awaitable<CrateResult<UFaceImageRequestData>> AutonomyRenderLogic::change_random_url_request_data(std::uint8_t source) {
  // Checked before the draw, so an unsupported source is reported even when the base address
  // setting is unusable too.
  if (source != static_cast<std::uint8_t>(UFacePictureSource::address) && source != static_cast<std::uint8_t>(UFacePictureSource::remote)) {
    co_return located_error(fmt::format("picture source not supported: {}", source));
  }
  auto url = random_img_url();
  if (!url) co_return std::unexpected(std::move(url.error()));
  UFaceImageRequestData data;
  if (source == static_cast<std::uint8_t>(UFacePictureSource::remote)) {
    auto* remote = data.mutable_image_remote_field_data();
    remote->set_image_url(std::move(*url));
    remote->set_retry_count(remote->retry_count());  // required: present at its default
  } else {
    data.set_img_url(std::move(*url));
  }
  co_return data;
}

// The arguments are taken by value so that the coroutine frame owns their strings across
// suspensions. The logic object itself is reached through this and must outlive the awaited call.
asio::awaitable<CrateVoid> AutonomyRenderLogic::change_random_url_u(UFaceBindingPoint point, UFacePictureFit fit, std::uint8_t source) const {
  if (point.bundle_name.empty() || point.binding_point_name.empty()) {
    co_return located_error(fmt::format("binding point not named: bundle \"{}\", point \"{}\"", point.bundle_name, point.binding_point_name));
  }
  auto data = co_await change_random_url_request_data(source);
  if (!data) co_return std::unexpected(std::move(data.error()));
  auto page = autonomy_render_logic_face_u_native::face_u_side(m_state);
  if (!page) co_return std::unexpected(std::move(page.error()));
  auto manager = co_await (*page)->get_face_u_engine_pointer();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  // This points into data, so the limits have to be written before data is moved into the request
  // below.
  auto* size = data->mutable_image_data_size_option();
  size->set_max_image_width_or_height(fit.max_width_or_height);
  size->set_resize_width_or_height(fit.resize_width_or_height);
  ToFaceNative16ChangeBundleItemRequest change;
  change.set_face_manager_pointer(*manager);
  change.set_bundle_name(std::move(point.bundle_name));
  change.set_binding_point_name(std::move(point.binding_point_name));
  auto* bind = change.mutable_create_info_field();
  bind->set_binding_align_type(std::move(fit.align_type));
  bind->set_binding_align_type_value(fit.align_value);
  *bind->mutable_image_request_data_u() = std::move(*data);
  auto changed = co_await autonomy_render_logic_face_u_native::send_face_u(*m_state, std::move(change));
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  co_return CrateVoid{};
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic

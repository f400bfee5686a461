#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"

#include <cmath>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic {

using crossed_shared_zoviviroz::crossed_system_math::CrateRandom;
using crossed_shared_zoviviroz::crossed_system_math::saturating_unsigned;

namespace {

inline constexpr std::size_t kPlaceholderCount = 77;

// The placeholder pictures: local files of the page's own package, so that no picture is
// fetched from an outside host.
std::vector<std::string> placeholder_pictures() {
  std::vector<std::string> urls;
  urls.reserve(kPlaceholderCount);
  for (std::size_t i = 1; i <= kPlaceholderCount; ++i) urls.push_back(fmt::format("nimbo-page://placeholder/picture-{:02}.png", i));
  return urls;
}

}  // namespace

CrateResult<std::string> AutonomyRenderLogic::random_img_url() {
  auto urls = placeholder_pictures();
  const auto index = saturating_unsigned<std::size_t>(std::floor(CrateRandom::random_f64() * static_cast<double>(urls.size())));
  std::optional<std::string> picked;
  if (index < urls.size()) picked = std::move(urls[index]);
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::move(picked), [] { return crate_zoviviroz::private_export::location_text(); });
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic

// The render page's placeholder pictures: 77 http(s) addresses under the base the setting names,
// and the random-picture operations, which fail before anything is sent without a usable one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "support/picture_base.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic::AutonomyRenderLogic;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Blocks the test's thread until the coroutine is done and returns what it gave, so a plain test
// body can call the asynchronous operations. An awaitable is move-only, hence the move.
template <typename T>
auto run(boost::asio::awaitable<T> future) {
  return ConstRunTimeNative::block_on_future(std::move(future));
}

// Sets the setting for one case (or removes it) and puts the test's own back afterwards.
class PictureBaseSetting {
 public:
  // nullopt and "" are different cases: the first removes the variable, the second leaves it set
  // but empty. The final 1 lets setenv replace the value already there.
  explicit PictureBaseSetting(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(AutonomyRenderLogic::picture_base_setting, value->c_str(), 1);
    } else {
      ::unsetenv(AutonomyRenderLogic::picture_base_setting);
    }
  }
  PictureBaseSetting(const PictureBaseSetting&) = delete;
  PictureBaseSetting& operator=(const PictureBaseSetting&) = delete;
  // Puts back the fixed kBase, not the value found at construction, so two of these must not be
  // nested: the inner one's end would undo the outer one's setting. It also runs when an ASSERT
  // leaves the test early.
  ~PictureBaseSetting() { ::setenv(AutonomyRenderLogic::picture_base_setting, picture_base::kBase.c_str(), 1); }
};

TEST(PagePictures, EveryPlaceholderIsReachedUnderTheBaseAndNothingElse) {
  struct Case {
    std::string setting;
    std::string base;
  };
  // The second case shows that a slash at the end of the setting is dropped before the picture's
  // path is added; the third has an IPv6 host and no path.
  for (const auto& c : std::vector<Case>{{"http://127.0.0.1:9/page-pictures", "http://127.0.0.1:9/page-pictures"},
                                         {"https://pictures.example.test/a/b/", "https://pictures.example.test/a/b"},
                                         {"http://[::1]:8080", "http://[::1]:8080"}}) {
    SCOPED_TRACE(c.setting);
    const PictureBaseSetting setting(c.setting);
    const auto placeholder = picture_base::placeholder_under(c.base);
    std::set<std::string> seen;
    // The set drops repeats, so its size is the number of distinct addresses. With even picks, the
    // chance that a given one of 77 is missed in 10000 draws is (76/77)^10000, below 1e-50.
    for (int i = 0; i < 10000; ++i) seen.insert(AutonomyRenderLogic::random_img_url().value());
    EXPECT_EQ(seen.size(), 77u);
    for (const auto& url : seen) EXPECT_TRUE(std::regex_match(url, placeholder)) << url;
  }
}

TEST(PagePictures, WithoutAnHttpBaseNoPictureIsPicked) {
  // In order: unset, empty, two other schemes, two addresses without a host, one with a query, one
  // with a space and one without a scheme.
  for (const std::optional<std::string>& value : std::vector<std::optional<std::string>>{
           std::nullopt, "", "nimbo-page://placeholder", "ftp://host/pictures", "http://", "https:///pictures",
           "http://host/pictures?size=2", "http://host/a b", "127.0.0.1/pictures"}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    const PictureBaseSetting setting(value);
    const auto url = AutonomyRenderLogic::random_img_url();
    // The message is evaluated only when the assertion fails, which is when url holds a value, so
    // the dereference is valid there.
    ASSERT_FALSE(url.has_value()) << *url;
    EXPECT_THAT(url.error().to_string(), AllOf(HasSubstr("autonomy_render_logic.cpp:"), HasSubstr("NIMBO_PAGE_PICTURE_BASE")));
    // Both numbers are accepted when the base is usable, so the failure here comes from the
    // setting and not from the source.
    for (const std::uint8_t source : {0, 1}) {
      const auto data = run(AutonomyRenderLogic::change_random_url_request_data(source));
      ASSERT_FALSE(data.has_value());
      EXPECT_THAT(data.error().to_string(), HasSubstr("NIMBO_PAGE_PICTURE_BASE"));
    }
  }
}

TEST(PagePictures, RandomRequestDataTakesTheChosenSourceOfAPlaceholder) {
  const auto placeholder = picture_base::placeholder_under(picture_base::kBase);
  // The picture is random, so one round would check only one address for each source.
  for (int i = 0; i < 200; ++i) {
    const auto by_address = run(AutonomyRenderLogic::change_random_url_request_data(0)).value();
    ASSERT_TRUE(by_address.has_img_url());
    EXPECT_TRUE(std::regex_match(by_address.img_url(), placeholder)) << by_address.img_url();
    EXPECT_FALSE(by_address.has_image_data_size_option());
    const auto remote = run(AutonomyRenderLogic::change_random_url_request_data(1)).value();
    ASSERT_TRUE(remote.has_image_remote_field_data());
    EXPECT_TRUE(std::regex_match(remote.image_remote_field_data().image_url(), placeholder));
    // IsInitialized is false while a required protobuf field is unset, so this shows the request
    // is complete enough to serialize.
    EXPECT_TRUE(remote.IsInitialized());
  }
  // 2 is the first number past the supported ones and 255 the largest a uint8_t holds. to_string
  // promotes the byte to int, so the error must end in "2" or "255", not in a character.
  for (const std::uint8_t source : {2, 255}) {
    const auto refused = run(AutonomyRenderLogic::change_random_url_request_data(source));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().to_string(), AllOf(HasSubstr("autonomy_render_logic.cpp:"), EndsWith("picture source not supported: " + std::to_string(source))));
  }
}

}  // namespace

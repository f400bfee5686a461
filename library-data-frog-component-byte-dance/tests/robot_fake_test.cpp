// The open-API fake itself, driven by raw exchanges: credentials, bearer checks, the multipart
// protocol, finish checks, 100-continue and the web link.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "support/robot_test_support.hpp"

namespace {

using namespace robot_test;

// Requests are built by hand and sent with the plain HTTP exchange, not through the robot client,
// so a test can send what the client would not and read the fake's answer as it came. A test must
// fill bearer from token() before it calls authorised().
class RobotFake : public RobotFixture {
 protected:
  // A refusal by the fake still counts as a successful exchange: the result holds a reply, and the
  // test has to look at its status or at the code in its body.
  robot::CrateResult<robot::HttpReply> exchange(robot::HttpRequest request) {
    return run(robot::http_exchange(std::move(request), robot::HttpLimits{}));
  }
  // The path is appended after "/open-apis/", so it must not begin with a slash. No authorization
  // is set here, which lets a test send a call without a bearer.
  robot::HttpRequest request(robot::HttpMethod method, const std::string& path, std::optional<std::string> body = {}) {
    robot::HttpRequest made;
    made.method = method;
    made.url = api->base_url() + "/open-apis/" + path;
    made.body = std::move(body);
    return made;
  }
  // Asks the fake anew on each call and only returns the string; storing it in bearer is left to
  // the test.
  std::string token() {
    const auto reply = exchange(request(robot::HttpMethod::Post, "auth/v3/tenant_access_token/internal/",
                                        nlohmann::json{{"app_id", test_app_id}, {"app_secret", test_app_secret}}.dump()));
    return nlohmann::json::parse(reply->body)["tenant_access_token"].get<std::string>();
  }
  // Reads bearer at the moment of the call, so a request made earlier keeps the token it was built
  // with.
  robot::HttpRequest authorised(robot::HttpMethod method, const std::string& path, std::optional<std::string> body = {}) {
    auto made = request(method, path, std::move(body));
    made.authorization = "Bearer " + bearer;
    return made;
  }
  std::string bearer;
};

TEST_F(RobotFake, CredentialsAndBearerTokensAreChecked) {
  const auto wrong = exchange(request(robot::HttpMethod::Post, "auth/v3/tenant_access_token/internal/",
                                      nlohmann::json{{"app_id", test_app_id}, {"app_secret", "wrong"}}.dump()));
  ASSERT_TRUE(wrong);
  const auto refused = nlohmann::json::parse(wrong->body);
  // The wrong secret is refused inside the JSON envelope, by a code other than 0, while the
  // exchange itself succeeds.
  EXPECT_NE(refused["code"], 0);
  EXPECT_FALSE(refused.contains("tenant_access_token"));
  bearer = token();
  const auto good = nlohmann::json::parse(exchange(authorised(robot::HttpMethod::Get, "drive/explorer/v2/root_folder/meta"))->body);
  EXPECT_EQ(good["code"], 0);
  EXPECT_EQ(good["data"]["token"], api->root_token());
  const auto anonymous = nlohmann::json::parse(exchange(request(robot::HttpMethod::Get, "drive/explorer/v2/root_folder/meta"))->body);
  EXPECT_EQ(anonymous["code"], 40001);
  EXPECT_FALSE(anonymous.contains("data"));
  api->revoke_tokens();
  // The bearer string is the same one that gave code 0 above; only the fake's view of it has
  // changed, and it now gets the same code as a call with no bearer.
  EXPECT_EQ(nlohmann::json::parse(exchange(authorised(robot::HttpMethod::Get, "drive/explorer/v2/root_folder/meta"))->body)["code"], 40001);
  // The bearer is still the revoked one here, so the 404 shows that an unknown path is reported
  // even without a live token.
  const auto unknown = exchange(authorised(robot::HttpMethod::Get, "im/v1/pins"));
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(RobotFake, QueriesArriveFormEncodedAndDecodeBack) {
  bearer = token();
  auto listing = authorised(robot::HttpMethod::Get, "im/v1/chats");
  listing.query = {{"page_token", "a b+c/=&"}, {"empty", ""}};
  ASSERT_TRUE(exchange(listing));
  const auto logged = api->requests_to("chat_list");
  ASSERT_EQ(logged.size(), 1u);
  // The space becomes "+", so a real plus sign has to travel as %2B to stay distinct from it. The
  // empty value keeps its "=".
  EXPECT_EQ(logged[0].raw_query, "page_token=a+b%2Bc%2F%3D%26&empty=");
  EXPECT_EQ(logged[0].query, (std::vector<std::pair<std::string, std::string>>{{"page_token", "a b+c/=&"}, {"empty", ""}}));
}

TEST_F(RobotFake, MultipartProtocolAndFinishAreChecked) {
  bearer = token();
  // Must come before the prepare call, whose answer depends on it: 6 bytes in blocks of 4 make two
  // blocks, "abcd" and "ef".
  api->set_block_size(4);
  const auto prepare = nlohmann::json::parse(
      exchange(authorised(robot::HttpMethod::Post, "drive/v1/files/upload_prepare",
                          nlohmann::json{{"file_name", "f"}, {"parent_type", "explorer"}, {"parent_node", api->root_token()}, {"size", 6}}.dump()))
          ->body);
  ASSERT_EQ(prepare["code"], 0);
  const std::string upload_id = prepare["data"]["upload_id"];
  EXPECT_EQ(prepare["data"]["block_num"], 2);
  // Sends the fields in the order given and returns the envelope's code, so each check below
  // differs only in its form.
  auto part = [&](std::vector<robot::FormPart> form) {
    auto made = authorised(robot::HttpMethod::Post, "drive/v1/files/upload_part");
    made.form = std::move(form);
    return nlohmann::json::parse(exchange(std::move(made))->body)["code"].get<std::uint64_t>();
  };
  // The values are right, but size stands before seq, and the order of the fields is part of the
  // protocol.
  EXPECT_EQ(part({{"upload_id", upload_id}, {"size", "4"}, {"seq", "0"}, {"file", "abcd"}}), 40002u);  // order
  // Declares 3 bytes and carries 4.
  EXPECT_EQ(part({{"upload_id", upload_id}, {"seq", "0"}, {"size", "3"}, {"file", "abcd"}}), 40002u);  // size
  EXPECT_EQ(part({{"upload_id", upload_id}, {"seq", "0"}, {"size", "4"}, {"file", "abcd"}}), 0u);
  const std::string finish = nlohmann::json{{"upload_id", upload_id}, {"block_num", 2}}.dump();
  // Only block 0 is stored, so finishing is refused. The refusal leaves the upload open: block 1
  // is still taken afterwards, and the very same finish body then succeeds.
  EXPECT_NE(nlohmann::json::parse(exchange(authorised(robot::HttpMethod::Post, "drive/v1/files/upload_finish", finish))->body)["code"], 0);
  EXPECT_EQ(part({{"upload_id", upload_id}, {"seq", "1"}, {"size", "2"}, {"file", "ef"}}), 0u);
  const auto done = nlohmann::json::parse(exchange(authorised(robot::HttpMethod::Post, "drive/v1/files/upload_finish", finish))->body);
  ASSERT_EQ(done["code"], 0);
  const std::string file_token = done["data"]["file_token"];
  EXPECT_EQ(api->entry(file_token)->bytes, "abcdef");
  // The web link lies outside "/open-apis/" and is fetched with no bearer and the request's
  // default method.
  robot::HttpRequest link;
  link.url = api->base_url() + "/file/" + file_token;
  EXPECT_EQ(exchange(link)->body, "abcdef");
  const auto logged = api->requests_to("part");
  ASSERT_FALSE(logged.empty());
  // The forms above all begin with upload_id, so parts[0] is a text field, and it must go out
  // without a filename.
  EXPECT_FALSE(logged[0].parts[0].has_filename);
}

TEST_F(RobotFake, HundredContinueIsAnsweredBeforeTheBody) {
  bearer = token();
  namespace asio = boost::asio;
  // A bare socket is needed because the head and the body have to be sent as two separate steps,
  // with the interim answer read in between.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), api->port()});
  const std::string body = nlohmann::json{{"name", "x"}, {"folder_token", api->root_token()}}.dump();
  // Content-Length announces the body although only the head is sent now; the blank line at the
  // end closes the head.
  const std::string head = "POST /open-apis/drive/v1/files/create_folder HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           bearer + "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  std::string interim;
  // The body has not been sent yet, so this read returns only if the fake answers on the head
  // alone.
  asio::read_until(socket, asio::dynamic_buffer(interim), "\r\n\r\n");
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue")) << interim;
  asio::write(socket, asio::buffer(body));
  std::string reply;
  boost::system::error_code ended;
  // The reply may arrive in pieces, so reading goes on until the success code shows up or the
  // connection ends. The checks after the loop decide which of the two it was.
  while (reply.find("\"code\":0") == std::string::npos && !ended) {
    char chunk[512];
    const auto read = socket.read_some(asio::buffer(chunk), ended);
    reply.append(chunk, read);
  }
  EXPECT_TRUE(contains(reply, "HTTP/1.1 200")) << reply;
  EXPECT_EQ(api->children_of(api->root_token()).size(), 1u);
  EXPECT_EQ(api->requests_to("create_folder")[0].header("Expect"), "100-continue");
}

}  // namespace

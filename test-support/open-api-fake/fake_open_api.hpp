#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbo_test::open_api_fake {

// What a scripted fault does to a matched request.
struct FaultAction {
  enum class Kind : std::uint8_t {
    Delay,             // wait `delay`, then answer normally
    Stall,             // never answer (the connection stays open until the client goes)
    CloseBeforeReply,  // close the connection without an answer
    RawReply,          // answer `status` with `body` as it stands
    Envelope,          // {"code":code,"msg":msg}, HTTP 400
    EnvelopeWithData,  // {"code":code,"msg":msg,"data":{}}, HTTP 400
    Override,          // answer normally with `members` merged into "data" (or the top for the token)
    Shuffle,           // the folder listing's children in reverse key order
  };
  Kind kind = Kind::Delay;
  std::chrono::milliseconds delay{0};
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::uint64_t code = 50001;
  std::string msg = "scripted failure";
  nlohmann::json members = nlohmann::json::object();
};

// Endpoint names: "token", "chat_list", "member_list", "member_remove", "message", "root_meta",
// "children", "create_folder", "delete", "task_check", "prepare", "part", "finish", "grant",
// "public", or "*" for every endpoint.
struct FaultRule {
  std::string endpoint = "*";
  std::optional<std::uint32_t> occurrence;  // the n-th request (1-based) to the endpoint
  std::optional<std::uint64_t> seq;          // an upload part's seq
  std::optional<std::string> target;         // the chat id or drive token in the path
  std::uint32_t times = UINT32_MAX;          // how many requests the rule applies to
  FaultAction action;
};

struct FakeChat {
  std::string chat_id;
  std::string name;
  std::string description;
  std::optional<std::string> owner_id;
  bool external = false;
  std::vector<std::string> member_open_ids;
};

struct FakeScenario {
  std::string app_id;
  std::string app_secret;
  std::string owner_open_id;
  std::uint64_t token_expire = 7200;
  std::chrono::milliseconds token_lifetime{7'200'000};  // the fake's own validity of a token
  std::uint64_t block_size = 4194304;
  std::uint32_t chat_page_size = 20;
  std::uint32_t member_page_size = 50;
  std::vector<FakeChat> chats;
  std::vector<std::string> delete_task_statuses{"process", "success"};
  std::vector<FaultRule> faults;

  // The standalone program's scenario file: {"app_id","app_secret","owner_open_id","block_size",
  // "token_expire","chat_page_size","chats":[{"chat_id","name","description","owner_id",
  // "members":[...]}],"faults":[{"endpoint","occurrence","seq","target","times","kind","delay_ms",
  // "status","body","code","msg","members"}]}. Throws on a malformed file.
  static FakeScenario from_json(const nlohmann::json& value);
};

struct LoggedPart {
  std::string name;
  bool has_filename = false;
  bool has_content_type = false;
  std::string data;
};

struct LoggedRequest {
  std::uint64_t sequence = 0;
  std::int64_t ms_since_start = 0;
  std::uint64_t connection = 0;
  std::string endpoint;  // as in FaultRule, "unknown" otherwise
  std::string method;
  std::string raw_path;
  std::string raw_query;
  std::vector<std::pair<std::string, std::string>> query;  // form-decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<LoggedPart> parts;  // a multipart body's parts
  int status = 0;                 // 0: never answered
  std::string reply_body;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] nlohmann::json to_json() const;
};

struct FakeEntry {
  std::string token;
  std::string name;
  std::string type;  // "folder" or "file"
  std::string parent;
  std::string bytes;
};

struct PostedMessage {
  std::string chat_id;
  std::string msg_type;
  std::string content;  // the card JSON text
};

// A loopback stand-in of the chat service's open API (HTTP/1.1 on 127.0.0.1), with an in-memory
// model of chats, members, the drive, uploads, deletion tasks, grants and messages, a request log
// and scripted faults. Its threads run from start() until the object goes.
class FakeOpenApi {
 public:
  explicit FakeOpenApi(FakeScenario scenario);
  FakeOpenApi(const FakeOpenApi&) = delete;
  FakeOpenApi& operator=(const FakeOpenApi&) = delete;
  ~FakeOpenApi();

  // Listens on 127.0.0.1 at `port` (0: any free port). Throws when it cannot.
  void start(std::uint16_t port = 0);
  void stop();
  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string base_url() const;

  // Every logged request is also appended to "<directory>/requests.jsonl", and every finished
  // upload written to "<directory>/uploads/<file token>".
  void set_output_directory(std::string directory);

  void add_fault(FaultRule rule);
  void set_delete_task_statuses(std::vector<std::string> statuses);
  void set_block_size(std::uint64_t block_size);
  void set_token_expire(std::uint64_t expire);
  // Revokes every issued token.
  void revoke_tokens();

  [[nodiscard]] std::vector<LoggedRequest> requests() const;
  [[nodiscard]] std::vector<LoggedRequest> requests_to(std::string_view endpoint) const;
  // Waits until `count` requests have been logged; false after the limit.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  // Connections accepted and closed so far.
  [[nodiscard]] std::uint64_t connections_closed() const;
  [[nodiscard]] std::vector<std::string> issued_tokens() const;

  [[nodiscard]] std::string root_token() const;
  // Adds a drive entry (duplicate names allowed); its token, or `token` when given.
  std::string add_entry(const std::string& parent, const std::string& name, const std::string& type,
                        const std::string& bytes = {}, const std::string& token = {});
  [[nodiscard]] std::vector<FakeEntry> children_of(const std::string& parent) const;
  [[nodiscard]] std::optional<FakeEntry> entry(const std::string& token) const;
  [[nodiscard]] std::vector<PostedMessage> messages() const;
  // The members granted on a token: (member id, perm).
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> grants(const std::string& token) const;
  [[nodiscard]] std::optional<nlohmann::json> public_settings(const std::string& token) const;
  [[nodiscard]] std::vector<std::string> chat_member_ids(const std::string& chat_id) const;
  // Whether the robot has left the chat.
  [[nodiscard]] bool robot_left(const std::string& chat_id) const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace nimbo_test::open_api_fake

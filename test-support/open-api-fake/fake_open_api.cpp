#include "fake_open_api.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/src.hpp>  // Boost.URL compiled into this file (no Debian library)

namespace nimbo_test::open_api_fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// Completions give a tuple whose first element is the error code, so a dropped connection ends a
// loop by a test and not by an exception.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Form decoding ("+" is a space) by Boost.URL, independent of the client's own encoder.
Pairs decode_query(std::string_view query) {
  Pairs pairs;
  // No query and a malformed query both give an empty list; the undecoded text stays available in
  // the log as raw_query.
  if (query.empty()) return pairs;
  auto parsed = boost::urls::parse_query(query);
  if (!parsed) return pairs;
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  // Names and values arrive decoded here: "a=x+y%20z" gives the pair "a" and "x y z".
  for (const auto& param : boost::urls::params_view(*parsed, options)) pairs.emplace_back(param.key, param.value);
  return pairs;
}

// Returns the first match, so a repeated key yields its earliest value. An absent key gives
// nullopt, which callers can tell from a key that is present but empty.
std::optional<std::string> query_value(const Pairs& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// HTTP header names compare without regard to case. The casts to unsigned char are needed because
// tolower is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits a multipart body by the boundary of its Content-Type.
std::vector<LoggedPart> parse_multipart(const std::string& content_type, const std::string& body) {
  std::vector<LoggedPart> parts;
  const auto at = content_type.find("boundary=");
  if (at == std::string::npos) return parts;
  std::string boundary = content_type.substr(at + 9);
  // A quoted boundary loses its quotes: for "abc" in quotes the closing quote is at index 4, so
  // substr(1, 3) gives abc.
  if (boundary.starts_with('"')) boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string delimiter = "--" + boundary;
  std::size_t position = body.find(delimiter);
  while (position != std::string::npos) {
    position += delimiter.size();
    // Two dashes right after the delimiter mark the closing one, so no part follows.
    if (body.compare(position, 2, "--") == 0) break;
    position += 2;  // CRLF
    const auto header_end = body.find("\r\n\r\n", position);
    if (header_end == std::string::npos) break;
    const std::string headers = body.substr(position, header_end - position);
    // The line break before a delimiter belongs to the delimiter and not to the data, so it is
    // part of the search text. A last part with no delimiter after it is dropped.
    const auto next = body.find("\r\n" + delimiter, header_end + 4);
    if (next == std::string::npos) break;
    LoggedPart part;
    // The data starts after the four bytes of the blank line. With header_end at 20 and next at 29
    // it is the 29 - 20 - 4 = 5 bytes from offset 24, which may include zero bytes or line breaks.
    part.data = body.substr(header_end + 4, next - header_end - 4);
    // The lower-case copy serves the two presence checks below; the part's name is cut from the
    // original text so its case is kept.
    std::string lower = headers;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const auto name = headers.find("name=\""); name != std::string::npos) {
      part.name = headers.substr(name + 6, headers.find('"', name + 6) - name - 6);
    }
    part.has_filename = lower.find("filename=") != std::string::npos;
    part.has_content_type = lower.find("content-type:") != std::string::npos;
    parts.push_back(std::move(part));
    // Skips the line break so that position stands on the delimiter itself, which the top of the
    // loop then steps over.
    position = next + 2;
  }
  return parts;
}

// An answer: status and body.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  // Sent as a Location header when not empty; RawReply faults are what fill it.
  std::string location{};
};

// Pads to 16 digits, so 255 becomes 00000000000000ff; the 17th byte of the buffer holds the
// terminator.
std::string fmt_hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Builds a refusal: the error code goes in the body and, unless the caller says otherwise, the
// HTTP status is 400 as well.
Answer envelope(std::uint64_t code, std::string msg, int status = 400) {
  return {status, Json{{"code", code}, {"msg", std::move(msg)}}.dump(), "application/json; charset=utf-8"};
}

Answer success(Ordered data, Ordered overrides = Ordered::object()) {
  // Overrides replace or add top-level members of data, after the handler has done its work; code
  // and msg stay as a success. The ordered type keeps members in the order they were set.
  for (auto& [key, value] : overrides.items()) data[key] = value;
  Ordered reply;
  reply["code"] = 0;
  reply["msg"] = "success";
  reply["data"] = std::move(data);
  return {200, reply.dump(), "application/json; charset=utf-8"};
}

// An upload between its prepare and finish requests, kept under its upload_id. Parts are keyed by
// block number, so blocks may arrive in any order and a block sent again replaces the earlier one.
struct Upload {
  std::string file_name;
  std::string parent;
  std::uint64_t size = 0;
  std::uint64_t block_num = 0;
  std::map<std::uint64_t, std::string> parts;
};

// A deletion whose progress is scripted: each check reports the status at next and moves on, and
// the last status repeats once the list is used up.
struct Task {
  std::vector<std::string> statuses;
  std::size_t next = 0;
};

// What one request resolves to before it is answered.
struct Route {
  // The endpoint is the name that dispatch, fault rules and the log use. A path that matches
  // nothing keeps "unknown" and is answered with 404.
  std::string endpoint = "unknown";
  // The token or id taken from the path, empty for endpoints that carry none there.
  std::string target;
};

// Maps a method and path to an endpoint. The order of the tests matters little because methods and
// fixed paths keep the cases apart, but every path that falls through to the end, including a
// known path with another method, becomes "unknown".
Route route(std::string_view method, std::string_view path) {
  constexpr std::string_view prefix = "/open-apis/";
  if (path.starts_with("/file/")) return {"web", std::string(path.substr(6))};
  if (path == "/__fake/log") return {"fake_log", {}};
  if (!path.starts_with(prefix)) return {};
  path.remove_prefix(prefix.size());
  auto between = [&](std::string_view head, std::string_view tail) -> std::optional<std::string> {
    // The length test stops head and tail from sharing characters: "im/v1/chats/members" has 19
    // characters and passes both other tests through a shared slash, but head and tail need 12 + 8
    // = 20, so it is refused.
    if (!path.starts_with(head) || !path.ends_with(tail) || path.size() < head.size() + tail.size()) return std::nullopt;
    return std::string(path.substr(head.size(), path.size() - head.size() - tail.size()));
  };
  if (method == "POST" && path == "auth/v3/tenant_access_token/internal/") return {"token", {}};
  if (method == "GET" && path == "im/v1/chats") return {"chat_list", {}};
  // The middle must be a single path segment, so a deeper path is not taken for a chat id.
  if (auto chat = between("im/v1/chats/", "/members"); chat && chat->find('/') == std::string::npos) {
    if (method == "GET") return {"member_list", *chat};
    if (method == "DELETE") return {"member_remove", *chat};
  }
  if (method == "POST" && path == "im/v1/messages") return {"message", {}};
  if (method == "GET" && path == "drive/explorer/v2/root_folder/meta") return {"root_meta", {}};
  if (auto folder = between("drive/explorer/v2/folder/", "/children"); folder && method == "GET") return {"children", *folder};
  if (method == "POST" && path == "drive/v1/files/create_folder") return {"create_folder", {}};
  if (method == "GET" && path == "drive/v1/files/task_check") return {"task_check", {}};
  if (method == "POST" && path == "drive/v1/files/upload_prepare") return {"prepare", {}};
  if (method == "POST" && path == "drive/v1/files/upload_part") return {"part", {}};
  if (method == "POST" && path == "drive/v1/files/upload_finish") return {"finish", {}};
  if (auto token = between("drive/v1/permissions/", "/members"); token && method == "POST") return {"grant", *token};
  if (auto token = between("drive/v2/permissions/", "/public"); token && method == "PATCH") return {"public", *token};
  // With an empty tail the middle is everything after the head, so the slash test is what keeps
  // longer paths from being read as a token to delete.
  if (auto token = between("drive/v1/files/", ""); token && method == "DELETE" && token->find('/') == std::string::npos) {
    return {"delete", *token};
  }
  return {};
}

}  // namespace

// Everything the server knows, held by shared_ptr so that the connection coroutines can hold it
// too. Its helper methods and handlers take no lock themselves: the caller must hold the mutex,
// and since it is not recursive they must not lock it again.
struct FakeOpenApi::State {
  explicit State(FakeScenario scenario_) : scenario(std::move(scenario_)) {
    // The root is put into entries but not into entry_order, so it can be used as a parent and
    // looked up, yet no listing shows it. Its empty parent marks the top.
    entries[root] = FakeEntry{root, "root", "folder", "", ""};
  }

  // --- model, under mutex ---
  mutable std::mutex mutex;
  // Signalled after a request is logged, after its answer is recorded and after a connection ends.
  mutable std::condition_variable logged;
  FakeScenario scenario;
  std::string root = "fld-root";
  // One counter serves all prefixes, so numbers are not repeated between kinds: a folder "fld-1"
  // may be followed by an upload "up-2".
  std::uint64_t counter = 0;
  // The time each access token was issued, from which token_valid works out its age.
  std::map<std::string, std::chrono::steady_clock::time_point> tokens;
  // Every token handed out, in order; unlike tokens it is not emptied by revoke_tokens.
  std::vector<std::string> issued;
  std::map<std::string, FakeEntry> entries;
  // The order in which entries were added. It must name the same tokens as entries, apart from the
  // root, because children looks each one up with at(), which throws on a missing key.
  std::vector<std::string> entry_order;
  std::map<std::string, Upload> uploads;
  std::map<std::string, Task> tasks;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> granted;
  std::map<std::string, Json> publics;
  std::vector<PostedMessage> posted;
  std::set<std::string> left_chats;
  // Requests seen so far per endpoint; the first one counts as occurrence 1 when rules are
  // matched.
  std::map<std::string, std::uint32_t> occurrences;
  // How often each fault rule has fired, by its index in scenario.faults. Rules are appended and
  // not removed, so the indexes keep their meaning.
  std::vector<std::uint32_t> rule_uses;
  // Entries are appended and not removed, which lets a connection find its own entry again by
  // index after waiting.
  std::vector<LoggedRequest> log;
  std::uint64_t closed = 0;
  std::string out_dir;
  // No value means the real time, an empty text means no Date header, and any other text is sent
  // as it stands.
  std::optional<std::string> reply_date;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::mt19937_64 random{std::random_device{}()};

  // --- server ---
  asio::io_context io;
  // Empty until start(), because the port to bind is not known before then.
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  // Atomic because the accept loop numbers connections without taking the mutex.
  std::atomic<std::uint64_t> connections{0};
  std::uint16_t port = 0;

  std::string next_token(std::string_view prefix) { return std::string(prefix) + std::to_string(++counter); }

  // Finds the first rule that fits and still has uses left, and counts the use. The action is
  // returned as a copy, so the connection can go on using it after the mutex is released and rules
  // have been added.
  std::optional<FaultAction> match_fault(const Route& route, std::uint32_t occurrence, const std::optional<std::uint64_t>& seq) {
    // Rules may have been added since the last request; new counts start at 0 and existing ones
    // are kept.
    rule_uses.resize(scenario.faults.size(), 0);
    for (std::size_t index = 0; index < scenario.faults.size(); ++index) {
      const auto& rule = scenario.faults[index];
      if (rule.endpoint != "*" && rule.endpoint != route.endpoint) continue;
      if (rule.occurrence && *rule.occurrence != occurrence) continue;
      // A rule that names a block number does not fit a request without a readable one.
      if (rule.seq && (!seq || *rule.seq != *seq)) continue;
      if (rule.target && *rule.target != route.target) continue;
      // A used-up rule is passed over, not final, so a later rule for the same endpoint can take
      // its place. With times 2 the first two matches fire and the third goes on down the list.
      if (rule_uses[index] >= rule.times) continue;
      ++rule_uses[index];
      return rule.action;
    }
    return std::nullopt;
  }

  bool token_valid(const LoggedRequest& request) {
    const auto value = request.header("Authorization");
    if (!value || !value->starts_with("Bearer ")) return false;
    const auto found = tokens.find(value->substr(7));
    // Validity depends on the scenario's token_lifetime and not on the expire value told to the
    // client, so a test can make a token fail earlier than announced. A revoked token is missing
    // from the map and fails too.
    return found != tokens.end() && std::chrono::steady_clock::now() - found->second <= scenario.token_lifetime;
  }

  // Returns copies of the direct children in the order they were added; deeper levels are not
  // included.
  std::vector<FakeEntry> children(const std::string& parent) const {
    std::vector<FakeEntry> found;
    for (const auto& token : entry_order) {
      const auto& entry = entries.at(token);
      if (entry.parent == parent) found.push_back(entry);
    }
    return found;
  }

  void remove_subtree(const std::string& token) {
    // Children go first, down to the leaves. The loop runs over a copy, so the recursion can erase
    // from both containers meanwhile.
    for (const auto& child : children(token)) remove_subtree(child.token);
    // The token must not be a reference into entries or entry_order, because it is read again
    // after this erase.
    entries.erase(token);
    std::erase(entry_order, token);
  }

  // Stores an entry and returns its token. The parent is not checked here: the request handlers
  // test it with is_folder first, and add_entry leaves it to the test.
  std::string add(const std::string& parent, const std::string& name, const std::string& type, const std::string& bytes,
                  std::string token) {
    // An empty token asks for a generated one, with a prefix that tells folders from other types.
    if (token.empty()) token = next_token(type == "folder" ? "fld-" : "box-");
    entries[token] = FakeEntry{token, name, type, parent, bytes};
    entry_order.push_back(token);
    // Files are also written to disk under their token when an output directory is set; folders
    // and other types stay in memory.
    if (type == "file" && !out_dir.empty()) {
      std::filesystem::create_directories(out_dir + "/uploads");
      std::ofstream(out_dir + "/uploads/" + token, std::ios::binary) << bytes;
    }
    return token;
  }

  bool is_folder(const std::string& token) const {
    const auto found = entries.find(token);
    return found != entries.end() && found->second.type == "folder";
  }

  Answer handle(const Route& route, const LoggedRequest& request, const FaultAction* overrides, bool shuffle);
  Answer handle_token(const LoggedRequest& request, const Ordered& overrides);
  Answer handle_drive(const Route& route, const LoggedRequest& request, const Ordered& overrides, bool shuffle);
  Answer handle_upload(const Route& route, const LoggedRequest& request, const Ordered& overrides);
  Answer handle_chat(const Route& route, const LoggedRequest& request, const Ordered& overrides);
};

Answer FakeOpenApi::State::handle(const Route& route, const LoggedRequest& request, const FaultAction* fault, bool shuffle) {
  // The other fault kinds that reach this point, delay and shuffle, leave the reply's members
  // alone.
  const Ordered overrides = fault && fault->kind == FaultAction::Kind::Override ? Ordered(fault->members) : Ordered::object();
  // File contents and the log are served before the token check, so they need no Authorization
  // header.
  if (route.endpoint == "web") {
    const auto found = entries.find(route.target);
    if (found == entries.end() || found->second.type != "file") return {404, "not found", "text/plain"};
    return {200, found->second.bytes, "application/octet-stream"};
  }
  if (route.endpoint == "fake_log") {
    Json list = Json::array();
    // The log already holds the current request, as it was recorded before handling, but without
    // its answer.
    for (const auto& entry : log) list.push_back(entry.to_json());
    return {200, list.dump()};
  }
  if (route.endpoint == "token") return handle_token(request, overrides);
  // An unknown path gets 404 even when the token is missing or bad, as this comes before the token
  // check.
  if (route.endpoint == "unknown") return envelope(40004, "not found", 404);
  if (!token_valid(request)) return envelope(40001, "invalid tenant access token");
  if (route.endpoint == "chat_list" || route.endpoint == "member_list" || route.endpoint == "member_remove" ||
      route.endpoint == "message") {
    return handle_chat(route, request, overrides);
  }
  if (route.endpoint == "prepare" || route.endpoint == "part" || route.endpoint == "finish") {
    return handle_upload(route, request, overrides);
  }
  return handle_drive(route, request, overrides, shuffle);
}

Answer FakeOpenApi::State::handle_token(const LoggedRequest& request, const Ordered& overrides) {
  Json body = Json::parse(request.body, nullptr, false);
  // The body must hold exactly these two members; an extra one makes the comparison fail.
  const Json expected{{"app_id", scenario.app_id}, {"app_secret", scenario.app_secret}};
  if (body != expected) return envelope(40003, "app secret invalid");
  std::string token = "t-";
  // Two 64-bit random numbers as hex give "t-" followed by 32 digits.
  for (int i = 0; i < 2; ++i) token += fmt_hex(random());
  tokens[token] = std::chrono::steady_clock::now();
  issued.push_back(token);
  Ordered reply;
  reply["code"] = 0;
  reply["msg"] = "ok";
  reply["tenant_access_token"] = token;
  reply["expire"] = scenario.token_expire;
  // The members of a token reply stand beside code and not inside data, so overrides apply to the
  // whole reply here and can even replace code.
  for (auto& [key, value] : overrides.items()) reply[key] = value;
  return {200, reply.dump()};
}

Answer FakeOpenApi::State::handle_chat(const Route& route, const LoggedRequest& request, const Ordered& overrides) {
  // Works out one page as the range begin to end and the token of the next page. With 5 items and
  // a page size of 2, no token gives 0 to 2 and "p2", "p2" gives 2 to 4 and "p4", and "p4" gives 4
  // to 5 and an empty token that ends the listing.
  auto page_of = [&](std::size_t total, std::uint32_t page_size, std::size_t& begin, std::size_t& end,
                     std::string& next) -> bool {
    const auto token = query_value(request.query, "page_token");
    begin = 0;
    if (token && !token->empty()) {
      // Text without the leading p is refused as an unknown token. If no number follows the p,
      // stoul throws and serve_connection answers with a 500.
      if (!token->starts_with("p")) return false;
      begin = std::min<std::size_t>(total, std::stoul(token->substr(1)));  // the list may have shrunk
    }
    // A page size of 0 counts as 1; otherwise a page would be empty and name itself as the next
    // one.
    end = std::min<std::size_t>(total, begin + std::max<std::uint32_t>(1, page_size));
    next = end < total ? "p" + std::to_string(end) : "";
    return begin <= total;
  };
  if (route.endpoint == "chat_list") {
    // These pointers refer into scenario.chats and hold because the mutex is held until the reply
    // is built.
    std::vector<const FakeChat*> chats;
    for (const auto& chat : scenario.chats) {
      // Chats the robot has left are dropped before paging, so offsets count the remaining chats.
      if (!left_chats.contains(chat.chat_id)) chats.push_back(&chat);
    }
    std::size_t begin = 0, end = 0;
    std::string next;
    if (!page_of(chats.size(), scenario.chat_page_size, begin, end, next)) return envelope(40002, "unknown page_token");
    Ordered items = Ordered::array();
    for (std::size_t at = begin; at < end; ++at) {
      const auto& chat = *chats[at];
      Ordered item;
      item["chat_id"] = chat.chat_id;
      item["avatar"] = "https://avatar.invalid/" + chat.chat_id;
      item["name"] = chat.name;
      item["description"] = chat.description;
      // The member is present even without an owner, with the value null.
      item["owner_id"] = chat.owner_id ? Ordered(*chat.owner_id) : Ordered(nullptr);
      item["owner_id_type"] = "open_id";
      item["external"] = chat.external;
      item["tenant_key"] = "tenant-1";
      items.push_back(std::move(item));
    }
    Ordered data;
    data["items"] = std::move(items);
    data["page_token"] = next;
    data["has_more"] = !next.empty();
    return success(std::move(data), overrides);
  }
  // For a message the target is empty and this finds nothing; the receiver comes from the body,
  // and that case returns before chat is used.
  const auto chat = std::find_if(scenario.chats.begin(), scenario.chats.end(),
                                 [&](const FakeChat& item) { return item.chat_id == route.target; });
  if (route.endpoint == "message") {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("receive_id") || !body.contains("content") || !body["content"].is_string()) {
      return envelope(40002, "bad message body");
    }
    const std::string chat_id = body["receive_id"].get<std::string>();
    if (std::none_of(scenario.chats.begin(), scenario.chats.end(), [&](const FakeChat& item) { return item.chat_id == chat_id; })) {
      return envelope(40004, "chat not found");
    }
    const std::string content = body["content"].get<std::string>();
    // The content is a string that itself holds JSON, so it is parsed a second time as a check. It
    // is then stored as the text that was sent.
    if (Json::parse(content, nullptr, false).is_discarded()) return envelope(40002, "content is not JSON");
    posted.push_back(PostedMessage{chat_id, body.value("msg_type", ""), content});
    Ordered data;
    data["message_id"] = next_token("m-");
    data["msg_type"] = body.value("msg_type", "");
    data["chat_id"] = chat_id;
    data["create_time"] = "0";
    return success(std::move(data), overrides);
  }
  if (chat == scenario.chats.end()) return envelope(40004, "chat not found");
  if (route.endpoint == "member_remove") {
    const Json body = Json::parse(request.body, nullptr, false);
    // The robot may remove just itself: the list must hold the app id alone, and the id type must
    // be given as app_id.
    if (query_value(request.query, "member_id_type") != "app_id" || body != Json{{"id_list", {scenario.app_id}}}) {
      return envelope(40002, "bad member removal");
    }
    // Marks the chat as left and leaves its member list as it was; robot_left and the chat listing
    // read this set.
    left_chats.insert(chat->chat_id);
    return success(Ordered{{"invalid_id_list", Ordered::array()}}, overrides);
  }
  std::size_t begin = 0, end = 0;
  std::string next;
  if (!page_of(chat->member_open_ids.size(), scenario.member_page_size, begin, end, next)) {
    return envelope(40002, "unknown page_token");
  }
  Ordered items = Ordered::array();
  for (std::size_t at = begin; at < end; ++at) {
    Ordered item;
    item["member_id_type"] = "open_id";
    item["member_id"] = chat->member_open_ids[at];
    // Numbered by position in the whole list, so a member keeps the same name whatever the page
    // size.
    item["name"] = "member " + std::to_string(at);
    item["tenant_key"] = "tenant-1";
    items.push_back(std::move(item));
  }
  Ordered data;
  data["items"] = std::move(items);
  data["page_token"] = next;
  data["has_more"] = !next.empty();
  data["member_total"] = chat->member_open_ids.size();
  return success(std::move(data), overrides);
}

Answer FakeOpenApi::State::handle_drive(const Route& route, const LoggedRequest& request, const Ordered& overrides, bool shuffle) {
  // Requests without a body, such as GET and DELETE, are treated as an empty object.
  const Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
  if (route.endpoint == "root_meta") return success(Ordered{{"token", root}, {"id", "1"}, {"user_id", "u-robot"}}, overrides);
  if (route.endpoint == "children") {
    if (!is_folder(route.target)) return envelope(40004, "folder not found");
    auto listed = children(route.target);
    // Sorted by token as text, so "box-10" comes before "box-2". A shuffle fault reverses the
    // order, which shows whether a client relies on it.
    std::sort(listed.begin(), listed.end(), [&](const FakeEntry& a, const FakeEntry& b) {
      return shuffle ? a.token > b.token : a.token < b.token;
    });
    Ordered members = Ordered::object();
    for (const auto& entry : listed) {
      // Children are members of an object keyed by token, and the ordered type keeps them in the
      // sorted order.
      members[entry.token] = Ordered{{"token", entry.token}, {"name", entry.name}, {"type", entry.type}, {"is_shortcut", false}};
    }
    Ordered data;
    data["parentToken"] = route.target;
    data["children"] = std::move(members);
    return success(std::move(data), overrides);
  }
  if (route.endpoint == "create_folder") {
    // A missing folder_token becomes an empty text, which is no folder, and is refused on the next
    // line.
    const std::string parent = body.value("folder_token", "");
    if (!is_folder(parent)) return envelope(40004, "parent folder not found");
    const std::string token = add(parent, body.value("name", ""), "folder", "", "");
    return success(Ordered{{"token", token}, {"url", "https://drive.invalid/drive/folder/" + token}}, overrides);
  }
  if (route.endpoint == "delete") {
    const auto found = entries.find(route.target);
    if (found == entries.end()) return envelope(40004, "object not found");
    // The type must match the stored entry and be the sole query parameter; a missing type
    // compares unequal and is refused too.
    if (query_value(request.query, "type") != found->second.type || request.query.size() != 1) {
      return envelope(40002, "type does not match the object");
    }
    // Read before the removal, which erases the entry that found points to.
    const bool folder = found->second.type == "folder";
    remove_subtree(route.target);
    // A file is answered at once. A folder is also gone from the model by now, but its reply
    // carries a task whose statuses the client has to poll.
    if (!folder) return success(Ordered::object(), overrides);
    const std::string task = next_token("tsk-");
    // The statuses are copied, so a later set_delete_task_statuses affects new tasks and not this
    // one.
    tasks[task] = Task{scenario.delete_task_statuses, 0};
    return success(Ordered{{"task_id", task}}, overrides);
  }
  if (route.endpoint == "task_check") {
    const auto found = tasks.find(query_value(request.query, "task_id").value_or(""));
    if (found == tasks.end() || found->second.statuses.empty()) return envelope(40004, "task not found");
    auto& task = found->second;
    // With two statuses, checks one, two and three read indexes 0, 1 and 1. The empty list was
    // refused above, which keeps size() - 1 from wrapping around.
    const std::string status = task.statuses[std::min(task.next, task.statuses.size() - 1)];
    ++task.next;
    return success(Ordered{{"status", status}}, overrides);
  }
  // The endpoints left here, grant and public, both need an existing object.
  if (!entries.contains(route.target)) return envelope(40004, "object not found");
  if (route.endpoint == "grant") {
    granted[route.target].emplace_back(body.value("member_id", ""), body.value("perm", ""));
    Ordered member;
    member["member_type"] = body.value("member_type", "");
    member["member_id"] = body.value("member_id", "");
    member["perm"] = body.value("perm", "");
    return success(Ordered{{"member", std::move(member)}}, overrides);
  }
  // public
  publics[route.target] = body;
  // Parsed again in ordered form so that the reply repeats the members in the order they were
  // sent.
  Ordered settings = Ordered::parse(request.body, nullptr, false);
  if (!settings.is_object()) return envelope(40002, "bad public settings");
  // Added to the reply alone; public_settings returns the body as the client sent it.
  settings["invite_external"] = true;
  return success(Ordered{{"permission_public", std::move(settings)}}, overrides);
}

// Handles the three steps of an upload: prepare fixes the number of blocks, part stores one block,
// and finish joins them into a file. The upload_id from the first step ties them together.
Answer FakeOpenApi::State::handle_upload(const Route& route, const LoggedRequest& request, const Ordered& overrides) {
  if (route.endpoint == "prepare") {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.value("parent_type", "") != "explorer" || !body.contains("size") ||
        !body["size"].is_number_unsigned()) {
      return envelope(40002, "bad prepare body");
    }
    const std::string parent = body.value("parent_node", "");
    if (!is_folder(parent)) return envelope(40004, "parent folder not found");
    const std::uint64_t size = body["size"].get<std::uint64_t>();
    const std::uint64_t block_size = scenario.block_size;
    // Rounds up: with blocks of 4 bytes, 10 bytes need 2 + 1 = 3 blocks, 8 need 2, and an empty
    // file needs none. The block size must not be 0.
    const std::uint64_t block_num = size / block_size + (size % block_size != 0 ? 1 : 0);
    const std::string upload_id = next_token("up-");
    // The block count is kept with the upload, so changing the block size later does not disturb
    // one already begun.
    uploads[upload_id] = Upload{body.value("file_name", ""), parent, size, block_num, {}};
    Ordered data;
    data["upload_id"] = upload_id;
    data["block_size"] = block_size;
    data["block_num"] = block_num;
    return success(std::move(data), overrides);
  }
  if (route.endpoint == "part") {
    const auto& parts = request.parts;
    static const std::array<std::string_view, 4> names = {"upload_id", "seq", "size", "file"};
    // The count is checked first because the code below reads parts 0 to 3 by index.
    if (parts.size() != names.size()) return envelope(40002, "protocol violation: expected 4 parts");
    for (std::size_t at = 0; at < names.size(); ++at) {
      // Order matters as well as names, and a part with a filename or a Content-Type of its own is
      // refused, the file part included.
      if (parts[at].name != names[at] || parts[at].has_filename || parts[at].has_content_type) {
        return envelope(40002, "protocol violation: part " + std::to_string(at));
      }
    }
    const auto found = uploads.find(parts[0].data);
    if (found == uploads.end()) return envelope(40004, "upload not found");
    const std::uint64_t seq = std::stoull(parts[1].data);
    // Block numbers start at 0, so with 3 blocks the highest is 2. The size field must equal the
    // bytes that came in the file part.
    if (seq >= found->second.block_num || std::stoull(parts[2].data) != parts[3].data.size()) {
      return envelope(40002, "protocol violation: seq or size");
    }
    found->second.parts[seq] = parts[3].data;
    return success(Ordered::object(), overrides);
  }
  const Json body = Json::parse(request.body, nullptr, false);
  // A body that is not an object looks up the empty id, which no upload has.
  const auto found = uploads.find(body.is_object() ? body.value("upload_id", "") : "");
  if (found == uploads.end()) return envelope(40004, "upload not found");
  auto& upload = found->second;
  std::string bytes;
  // Joins the blocks by number, whatever order they arrived in. A gap is refused but the upload
  // stays, so the client can send the block and finish again.
  for (std::uint64_t seq = 0; seq < upload.block_num; ++seq) {
    const auto part = upload.parts.find(seq);
    if (part == upload.parts.end()) return envelope(40002, "missing block " + std::to_string(seq));
    bytes += part->second;
  }
  if (bytes.size() != upload.size || body.value("block_num", std::uint64_t{0}) != upload.block_num) {
    return envelope(40002, "blocks do not add up to the size");
  }
  const std::string token = add(upload.parent, upload.file_name, "file", bytes, "");
  // The id is dropped once the file exists, so finishing twice gives "upload not found". The
  // reference upload ends here too.
  uploads.erase(found);
  return success(Ordered{{"file_token", token}}, overrides);
}

namespace {

using State = FakeOpenApi::State;

// An unknown name throws, so a misspelt kind in a scenario fails while it is loaded and not
// silently at run time.
FaultAction::Kind kind_from_text(const std::string& text) {
  static const std::map<std::string, FaultAction::Kind> kinds = {
      {"delay", FaultAction::Kind::Delay},
      {"stall", FaultAction::Kind::Stall},
      {"close", FaultAction::Kind::CloseBeforeReply},
      {"raw", FaultAction::Kind::RawReply},
      {"envelope", FaultAction::Kind::Envelope},
      {"envelope_with_data", FaultAction::Kind::EnvelopeWithData},
      {"override", FaultAction::Kind::Override},
      {"shuffle", FaultAction::Kind::Shuffle},
  };
  const auto found = kinds.find(text);
  if (found == kinds.end()) throw std::invalid_argument("unknown fault kind: " + text);
  return found->second;
}

// Call with the mutex held, which keeps lines from the two server threads apart. The file is
// opened and closed for each line, so it can be read while the server runs.
void append_log_line(const State& state, const LoggedRequest& request) {
  if (state.out_dir.empty()) return;
  std::ofstream(state.out_dir + "/requests.jsonl", std::ios::app) << request.to_json().dump() << "\n";
}

// Reads and discards until the read fails, normally because the client gave up and closed.
asio::awaitable<void> wait_for_close(tcp::socket& socket) {
  char byte = 0;
  for (;;) {
    auto [failed, read] = co_await socket.async_read_some(asio::buffer(&byte, 1), tuple_awaitable);
    if (failed) co_return;
  }
}

// Serves requests on one connection, one after another, until the client closes, an error occurs,
// a fault ends it or keep-alive is off.
asio::awaitable<void> serve_connection(std::shared_ptr<State> state, tcp::socket socket, std::uint64_t connection) {
  // Lives outside the loop because a read may already have taken in the start of the next request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Raises Beast's default limit for request bodies to 512 MiB; a larger body fails the read and
    // ends the connection.
    parser.body_limit(512u << 20);
    // The header is read on its own so that a client sending "Expect: 100-continue" gets its
    // go-ahead before the body is awaited; otherwise both sides would wait for each other.
    auto [header_failed, header_read] = co_await http::async_read_header(socket, buffer, parser, tuple_awaitable);
    if (header_failed) break;
    if (same_name(std::string(parser.get()[http::field::expect]), "100-continue")) {
      http::response<http::empty_body> proceed{http::status::continue_, 11};
      auto [continue_failed, written] = co_await http::async_write(socket, proceed, tuple_awaitable);
      if (continue_failed) break;
    }
    auto [body_failed, body_read] = co_await http::async_read(socket, buffer, parser, tuple_awaitable);
    if (body_failed) break;
    auto message = parser.release();

    LoggedRequest request;
    const std::string target(message.target());
    const auto question = target.find('?');
    request.method = std::string(message.method_string());
    // Without a question mark substr takes the whole target. For "/a?b=1" the mark is at 2, giving
    // the path "/a" and the query "b=1".
    request.raw_path = target.substr(0, question);
    request.raw_query = question == std::string::npos ? "" : target.substr(question + 1);
    request.query = decode_query(request.raw_query);
    for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = message.body();
    request.connection = connection;
    if (const auto type = request.header("Content-Type"); type && type->starts_with("multipart/form-data")) {
      request.parts = parse_multipart(*type, request.body);
    }
    const Route where = route(request.method, request.raw_path);
    request.endpoint = where.endpoint;

    std::optional<FaultAction> fault;
    std::size_t log_index = 0;
    {
      // The lock covers just this block, since holding it over a co_await could block the other
      // server thread, and the coroutine may resume on a different thread from the one that locked
      // it.
      std::lock_guard lock(state->mutex);
      request.sequence = state->log.size() + 1;
      request.ms_since_start =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state->started).count();
      const std::uint32_t occurrence = ++state->occurrences[where.endpoint];
      std::optional<std::uint64_t> seq;
      if (where.endpoint == "part" && request.parts.size() > 1) {
        // An unreadable block number leaves seq empty for the rule match; the request itself goes
        // on and is judged by handle_upload.
        try {
          seq = std::stoull(request.parts[1].data);
        } catch (const std::exception&) {
        }
      }
      fault = state->match_fault(where, occurrence, seq);
      // Logged before any fault acts, so requests that are stalled or cut off appear in the log as
      // well. The index finds the entry again later.
      log_index = state->log.size();
      state->log.push_back(request);
    }
    state->logged.notify_all();

    // A timer suspends this coroutine and leaves the thread free for other connections. Afterwards
    // the request is handled as usual.
    if (fault && fault->kind == FaultAction::Kind::Delay) {
      asio::steady_timer timer(socket.get_executor(), fault->delay);
      co_await timer.async_wait(tuple_awaitable);
    }
    if (fault && fault->kind == FaultAction::Kind::Stall) {
      // No reply is sent. Like a close before the reply, this leaves the loop before the answer is
      // recorded, so requests.jsonl gets no line for it.
      co_await wait_for_close(socket);
      break;
    }
    if (fault && fault->kind == FaultAction::Kind::CloseBeforeReply) break;

    Answer answer;
    // These three kinds answer without touching the model, so a retry finds it as if the failed
    // request had not been carried out.
    if (fault && fault->kind == FaultAction::Kind::RawReply) {
      answer = {fault->status, fault->body, fault->content_type, fault->location};
    } else if (fault && fault->kind == FaultAction::Kind::Envelope) {
      answer = envelope(fault->code, fault->msg);
    } else if (fault && fault->kind == FaultAction::Kind::EnvelopeWithData) {
      answer = {400, Json{{"code", fault->code}, {"msg", fault->msg}, {"data", Json::object()}}.dump()};
    } else {
      std::lock_guard lock(state->mutex);
      try {
        answer = state->handle(where, request, fault ? &*fault : nullptr, fault && fault->kind == FaultAction::Kind::Shuffle);
      } catch (const std::exception& error) {
        // Handlers let parse and type errors escape, such as a non-numeric seq; they become a 500
        // here and the connection goes on.
        answer = envelope(50001, std::string("fake error: ") + error.what(), 500);
      }
    }
    {
      std::lock_guard lock(state->mutex);
      // Found by index and not by reference, because other connections may have grown the vector
      // in the meantime.
      state->log[log_index].status = answer.status;
      state->log[log_index].reply_body = answer.body;
      append_log_line(*state, state->log[log_index]);
    }
    state->logged.notify_all();

    http::response<http::string_body> response{static_cast<http::status>(answer.status), message.version()};
    response.set(http::field::content_type, answer.content_type);
    std::optional<std::string> fixed_date;
    {
      std::lock_guard lock(state->mutex);
      fixed_date = state->reply_date;
    }
    if (!fixed_date) {
      fixed_date = [] {
      const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
      std::tm utc{};
      // gmtime_r writes to the local struct, whereas gmtime would share one buffer between the two
      // server threads.
      gmtime_r(&now, &utc);
      char text[64];
      std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
      return std::string(text);
      }();
    }
    if (!fixed_date->empty()) response.set(http::field::date, *fixed_date);
    if (!answer.location.empty()) response.set(http::field::location, answer.location);
    response.keep_alive(message.keep_alive());
    response.body() = std::move(answer.body);
    // Sets the Content-Length from the body, so it must come after the body is in place.
    response.prepare_payload();
    auto [write_failed, written] = co_await http::async_write(socket, response, tuple_awaitable);
    if (write_failed || !response.keep_alive()) break;
  }
  boost::system::error_code ignored;
  // Errors are ignored because the client may have closed first.
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  {
    std::lock_guard lock(state->mutex);
    ++state->closed;
  }
  state->logged.notify_all();
}

// Each connection gets its own detached coroutine, so a stalled one does not keep others from
// being accepted. Numbers start at 1, and a failed accept ends the loop.
asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
  for (;;) {
    auto [failed, socket] = co_await state->acceptor->async_accept(tuple_awaitable);
    if (failed) co_return;
    const std::uint64_t connection = ++state->connections;
    asio::co_spawn(state->io, serve_connection(state, std::move(socket), connection), asio::detached);
  }
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first header of that name wins; repeated ones are still visible in headers.
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

Json LoggedRequest::to_json() const {
  Json parts_json = Json::array();
  for (const auto& part : parts) {
    parts_json.push_back({{"name", part.name},
                          {"has_filename", part.has_filename},
                          {"has_content_type", part.has_content_type},
                          {"length", part.data.size()}});
  }
  Json headers_json = Json::array();
  // Written as pairs in an array and not as an object, which keeps repeated names and their order.
  for (const auto& [key, value] : headers) headers_json.push_back({key, value});
  Json query_json = Json::array();
  for (const auto& [key, value] : query) query_json.push_back({key, value});
  // A multipart body may hold bytes that are not valid UTF-8, on which dump() throws, so it is
  // left out and the parts appear by their length.
  const bool binary = !parts.empty();
  return {{"sequence", sequence}, {"ms", ms_since_start}, {"connection", connection}, {"endpoint", endpoint},
          {"method", method},     {"path", raw_path},     {"query", raw_query},        {"pairs", query_json},
          {"headers", headers_json}, {"body", binary ? std::string() : body}, {"parts", parts_json},
          {"status", status},     {"reply", reply_body}};
}

// Only app_id and app_secret are required, and at() throws without them. Other members fall back
// to the struct's defaults or to empty values; token_lifetime and delete_task_statuses are not
// read here.
FakeScenario FakeScenario::from_json(const Json& value) {
  FakeScenario scenario;
  scenario.app_id = value.at("app_id").get<std::string>();
  scenario.app_secret = value.at("app_secret").get<std::string>();
  scenario.owner_open_id = value.value("owner_open_id", "");
  scenario.token_expire = value.value("token_expire", scenario.token_expire);
  scenario.block_size = value.value("block_size", scenario.block_size);
  scenario.chat_page_size = value.value("chat_page_size", scenario.chat_page_size);
  scenario.member_page_size = value.value("member_page_size", scenario.member_page_size);
  for (const auto& chat : value.value("chats", Json::array())) {
    FakeChat read;
    read.chat_id = chat.at("chat_id").get<std::string>();
    read.name = chat.value("name", "");
    read.description = chat.value("description", "");
    if (chat.contains("owner_id") && chat["owner_id"].is_string()) read.owner_id = chat["owner_id"].get<std::string>();
    read.member_open_ids = chat.value("members", std::vector<std::string>{});
    scenario.chats.push_back(std::move(read));
  }
  for (const auto& fault : value.value("faults", Json::array())) {
    FaultRule rule;
    rule.endpoint = fault.value("endpoint", "*");
    // Conditions are set just when present, because an empty one means the rule does not restrict
    // on it.
    if (fault.contains("occurrence")) rule.occurrence = fault["occurrence"].get<std::uint32_t>();
    if (fault.contains("seq")) rule.seq = fault["seq"].get<std::uint64_t>();
    if (fault.contains("target")) rule.target = fault["target"].get<std::string>();
    rule.times = fault.value("times", rule.times);
    // A rule without a kind is a delay, and without delay_ms that delay is 0, so the request is
    // answered normally.
    rule.action.kind = kind_from_text(fault.value("kind", "delay"));
    rule.action.delay = std::chrono::milliseconds(fault.value("delay_ms", 0));
    rule.action.status = fault.value("status", 200);
    rule.action.body = fault.value("body", "");
    rule.action.location = fault.value("location", "");
    rule.action.code = fault.value("code", rule.action.code);
    rule.action.msg = fault.value("msg", rule.action.msg);
    rule.action.members = fault.value("members", Json::object());
    scenario.faults.push_back(std::move(rule));
  }
  return scenario;
}

FakeOpenApi::FakeOpenApi(FakeScenario scenario) : m_state(std::make_shared<State>(std::move(scenario))) {}

// Joins the server threads before the state can be released.
FakeOpenApi::~FakeOpenApi() { stop(); }

// Port 0 lets the system choose a free port, which is then read back for port() and base_url().
void FakeOpenApi::start(std::uint16_t port) {
  auto& state = *m_state;
  state.acceptor.emplace(state.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  state.port = state.acceptor->local_endpoint().port();
  // Queued before the threads start, since run() returns at once when there is no work.
  asio::co_spawn(state.io, accept_loop(m_state), asio::detached);
  for (int i = 0; i < 2; ++i) state.threads.emplace_back([io = &state.io] { io->run(); });
}

void FakeOpenApi::set_output_directory(std::string directory) {
  std::lock_guard lock(m_state->mutex);
  std::filesystem::create_directories(directory);
  m_state->out_dir = std::move(directory);
}

// Does nothing when the server is not running, so the destructor can follow an explicit call.
// Stopping the io_context makes run() return on both threads without waiting for open connections.
void FakeOpenApi::stop() {
  auto& state = *m_state;
  if (state.threads.empty()) return;
  state.io.stop();
  for (auto& thread : state.threads) thread.join();
  state.threads.clear();
}

std::uint16_t FakeOpenApi::port() const { return m_state->port; }
std::string FakeOpenApi::base_url() const { return "http://127.0.0.1:" + std::to_string(m_state->port); }

// The rule goes to the end of the list, so earlier rules that fit and have uses left come before
// it.
void FakeOpenApi::add_fault(FaultRule rule) {
  std::lock_guard lock(m_state->mutex);
  m_state->scenario.faults.push_back(std::move(rule));
}

void FakeOpenApi::set_delete_task_statuses(std::vector<std::string> statuses) {
  std::lock_guard lock(m_state->mutex);
  m_state->scenario.delete_task_statuses = std::move(statuses);
}

void FakeOpenApi::set_block_size(std::uint64_t block_size) {
  std::lock_guard lock(m_state->mutex);
  m_state->scenario.block_size = block_size;
}

// Changes what later token replies announce, not how long tokens are accepted.
void FakeOpenApi::set_token_expire(std::uint64_t expire) {
  std::lock_guard lock(m_state->mutex);
  m_state->scenario.token_expire = expire;
}

void FakeOpenApi::set_reply_date(std::optional<std::string> http_date) {
  std::lock_guard lock(m_state->mutex);
  m_state->reply_date = std::move(http_date);
}

// Makes every token issued so far invalid, so the next request with one is refused until the
// client fetches another.
void FakeOpenApi::revoke_tokens() {
  std::lock_guard lock(m_state->mutex);
  m_state->tokens.clear();
}

// Returns a copy; a request still in progress appears in it without its answer.
std::vector<LoggedRequest> FakeOpenApi::requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->log;
}

std::vector<LoggedRequest> FakeOpenApi::requests_to(std::string_view endpoint) const {
  std::lock_guard lock(m_state->mutex);
  std::vector<LoggedRequest> found;
  for (const auto& request : m_state->log) {
    if (request.endpoint == endpoint) found.push_back(request);
  }
  return found;
}

// Counts requests as they arrive, so the newest may not have been answered when this returns.
// Gives false if the limit passes first.
bool FakeOpenApi::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_state->mutex);
  return m_state->logged.wait_for(lock, limit, [&] { return m_state->log.size() >= count; });
}

std::uint64_t FakeOpenApi::connections_closed() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->closed;
}

std::vector<std::string> FakeOpenApi::issued_tokens() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->issued;
}

// Needs no lock because the root token is set at construction and not changed afterwards.
std::string FakeOpenApi::root_token() const { return m_state->root; }

// Puts an entry straight into the model, without a request or a log line, and returns its token,
// generated if none was given.
std::string FakeOpenApi::add_entry(const std::string& parent, const std::string& name, const std::string& type,
                                   const std::string& bytes, const std::string& token) {
  std::lock_guard lock(m_state->mutex);
  return m_state->add(parent, name, type, bytes, token);
}

std::vector<FakeEntry> FakeOpenApi::children_of(const std::string& parent) const {
  std::lock_guard lock(m_state->mutex);
  return m_state->children(parent);
}

std::optional<FakeEntry> FakeOpenApi::entry(const std::string& token) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->entries.find(token);
  if (found == m_state->entries.end()) return std::nullopt;
  return found->second;
}

std::vector<PostedMessage> FakeOpenApi::messages() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->posted;
}

// Lists each grant as member id and permission in the order made, repeats included; an object
// without grants gives an empty list.
std::vector<std::pair<std::string, std::string>> FakeOpenApi::grants(const std::string& token) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->granted.find(token);
  return found == m_state->granted.end() ? std::vector<std::pair<std::string, std::string>>{} : found->second;
}

std::optional<Json> FakeOpenApi::public_settings(const std::string& token) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->publics.find(token);
  if (found == m_state->publics.end()) return std::nullopt;
  return found->second;
}

// Reads the scenario's list, which stays the same after the robot has left; an unknown chat gives
// an empty list.
std::vector<std::string> FakeOpenApi::chat_member_ids(const std::string& chat_id) const {
  std::lock_guard lock(m_state->mutex);
  for (const auto& chat : m_state->scenario.chats) {
    if (chat.chat_id == chat_id) return chat.member_open_ids;
  }
  return {};
}

bool FakeOpenApi::robot_left(const std::string& chat_id) const {
  std::lock_guard lock(m_state->mutex);
  return m_state->left_chats.contains(chat_id);
}

}  // namespace nimbo_test::open_api_fake

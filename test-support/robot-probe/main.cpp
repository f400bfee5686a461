// Probes the chat service with the robot's settings (settings file and NIMBO_ROBOT_* variables),
// one operation at a time: robot-probe token | chats | tree | upload FILE | card CHAT_ID | road FILE
// Prints what came back; never a secret or a token.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "robot_byte_dance_both/messenger_content_struct/message_body_card.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/messenger_robot_client.hpp"

namespace {

namespace robot = robot_byte_dance_both::messenger_robot_struct;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using robot_byte_dance_both::messenger_content_struct::MessageBodyCard;

// Turns a result into an exit code, 1 with the error printed or 0 in silence, so that a caller can
// return as soon as it is non-zero.
template <typename T>
int report(const robot::CrateResult<T>& result, const std::string& what) {
  if (!result) {
    std::cout << what << " failed: " << result.error().to_string() << std::endl;
    return 1;
  }
  return 0;
}

// Reads the whole file into memory, in binary mode so that no bytes are translated; an empty file
// gives an empty string, not an error.
robot::CrateResult<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(robot::CrateError::from_str("cannot read " + path));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each step feeds a later one: the folder is the upload's target, and the upload's token is what
// the permission change and the link refer to. token_out may be null and is written only when
// every step has succeeded.
int upload(const robot::MessengerRobotClient& client, const std::string& path, std::string* token_out) {
  const auto bytes = read_file(path);
  if (report(bytes, "read")) return 1;
  const auto folder = block_on(client.get_crash_info_target_directory());
  if (report(folder, "tree")) return 1;
  // Takes the part after the last slash: /tmp/a.log gives a.log. Without a slash find_last_of
  // gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const auto name = path.substr(path.find_last_of('/') + 1);
  const auto token = block_on(client.upload_file_block(name, std::make_shared<const std::string>(*bytes), *folder));
  if (report(token, "upload")) return 1;
  const auto opened = block_on(client.file_permission_change_add(*token, "file"));
  if (report(opened, "permission")) return 1;
  std::cout << "uploaded: " << client.file_link(*token) << std::endl;
  if (token_out) *token_out = *token;
  return 0;
}

int card(const robot::MessengerRobotClient& client, const std::string& chat_id, const std::string& text) {
  auto body = MessageBodyCard::from_title("robot probe");
  body.push_markdown(text);
  const auto sent = block_on(client.send_chat_message(chat_id, body));
  if (report(sent, "card")) return 1;
  std::cout << "card sent: " << sent->data.message_id << " to " << chat_id << std::endl;
  return 0;
}

}  // namespace

// Gives 0 when the command succeeded, 1 when an operation failed and 2 for a missing argument or
// an unknown command. Settings and client are set up before the command is looked at, so an
// unknown command is reported only once both have succeeded.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: robot-probe token | chats | tree | upload FILE | card CHAT_ID | road FILE\n";
    return 2;
  }
  const std::string command = argv[1];
  auto settings = robot::RobotSettings::load();
  if (report(settings, "settings")) return 1;
  auto client = robot::MessengerRobotClient::from_settings(std::make_shared<const robot::RobotSettings>(*settings));
  if (report(client, "settings")) return 1;
  if (command == "token") {
    const auto token = block_on(client->generate_tenant_access_token());
    if (report(token, "token")) return 1;
    std::cout << "token ok, " << token->size() << " characters" << std::endl;
    return 0;
  }
  // road begins as chats does, since the same list then names the receivers of its cards.
  if (command == "chats" || command == "road") {
    const auto chats = block_on(client->get_filtered_chat_list_with_condition(false, robot::MessengerRobotClient::crash_info_condition));
    if (report(chats, "chats")) return 1;
    for (const auto& chat : *chats) std::cout << "chat: " << chat.chat_id << " " << chat.name << std::endl;
    if (command == "chats") return 0;
    if (argc < 3) return 2;
    std::string token;
    if (upload(*client, argv[2], &token)) return 1;
    // The file is uploaded once and its link goes to each chat in turn; the first failure ends the
    // loop, so chats before it keep their card and later ones get none.
    for (const auto& chat : *chats) {
      if (card(*client, chat.chat_id, "[" + std::string(argv[2]) + "](" + client->file_link(token) + ")")) return 1;
    }
    return 0;
  }
  if (command == "tree") {
    const auto folder = block_on(client->get_crash_info_target_directory());
    if (report(folder, "tree")) return 1;
    std::cout << "crash directory: " << *folder << std::endl;
    return 0;
  }
  // Without their argument, upload and card fall through to the unknown command message.
  if (command == "upload" && argc >= 3) return upload(*client, argv[2], nullptr);
  if (command == "card" && argc >= 3) return card(*client, argv[2], "probe card");
  std::cerr << "unknown command " << command << "\n";
  return 2;
}

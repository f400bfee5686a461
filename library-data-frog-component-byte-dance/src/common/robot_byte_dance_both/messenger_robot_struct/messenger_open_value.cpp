/*
 * Turns an endpoint kind and its optional text parameter into a request path or full URL, by
 * indexing a constant table with the kind's number. The table also answers whether a kind takes a
 * parameter, so building and querying cannot disagree. Drive object types are mapped to their
 * words separately.
 */
#include "robot_byte_dance_both/messenger_robot_struct/messenger_open_value.hpp"

#include <array>

namespace robot_byte_dance_both::messenger_robot_struct {

namespace {

// Each variant's path: the text before the parameter, and the text after it (when it has one).
struct PathShape {
  std::string_view head;
  std::string_view tail;
  bool parameter;
};

// Row order must equal the numeric order of Kind, since the enumerator is the index. A new kind
// needs its row at the same position and a matching kind_count; a missing row would be filled with
// empty text and compile silently.
constexpr std::array<PathShape, MessengerOpenValue::kind_count> shapes = {{
    {"auth/v3/tenant_access_token/internal/", "", false},
    {"im/v1/messages/", "/reply", true},
    {"im/v1/messages", "", false},
    {"im/v1/messages", "", false},
    {"im/v1/pins", "", false},
    {"im/v1/messages/", "", true},
    {"interactive/v1/card/update", "", false},
    {"sheets/v2/spreadsheets/", "/metainfo", true},
    {"sheets/v2/spreadsheets/", "/values_batch_get", true},
    {"im/v1/chats", "", false},
    {"im/v1/chats/", "/members", true},
    {"im/v1/chats/", "/members", true},
    {"im/v1/chats", "", false},
    {"im/v1/chats/", "", true},
    {"im/v1/chats/", "/managers/add_managers", true},
    {"im/v1/files", "", false},
    {"im/v1/images", "", false},
    {"drive/v1/files/create_folder", "", false},
    {"drive/v1/files/upload_prepare", "", false},
    {"drive/v1/files/upload_part", "", false},
    {"drive/v1/files/upload_finish", "", false},
    {"drive/explorer/v2/root_folder/meta", "", false},
    {"drive/explorer/v2/folder/", "/children", true},
    {"drive/v1/files", "", false},
    {"drive/v1/files/task_check", "", false},
    {"drive/v1/files/", "", true},
    {"drive/v1/files/", "/download", true},
    {"drive/v1/permissions/", "/members", true},
    {"drive/v2/permissions/", "/public", true},
}};

}  // namespace

bool MessengerOpenValue::carries_parameter(Kind kind) { return shapes.at(static_cast<std::size_t>(kind)).parameter; }

// MessageReply with parameter "abc" gives "im/v1/messages/abc/reply"; for a kind without one, such
// as ChatList, a set parameter is ignored. A kind outside the table makes at() throw.
std::string MessengerOpenValue::path() const {
  const auto& shape = shapes.at(static_cast<std::size_t>(kind));
  std::string path(shape.head);
  if (shape.parameter) path += parameter;
  path += shape.tail;
  return path;
}

// The slash is added here, so base should not end in one.
std::string MessengerOpenValue::url(std::string_view base) const {
  return std::string(base) + "/open-apis/" + path();
}

std::string_view type_string(MessengerOpenSpaceValueFileType type) {
  switch (type) {
    case MessengerOpenSpaceValueFileType::File:
      return "file";
    case MessengerOpenSpaceValueFileType::Folder:
      return "folder";
    case MessengerOpenSpaceValueFileType::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace robot_byte_dance_both::messenger_robot_struct

/*
 * Declares the typed shapes of drive replies and request bodies that travel as JSON. A reply type
 * offers `type_name`, `duplicates_allowed_in` and `read`, which is what `read_record` needs of its
 * type argument: the text is parsed, repeated members are judged, then `read` builds the record.
 * Types without `type_name` are parts of a reply or bodies written with `to_json`. They are plain
 * data and share no state.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "robot_byte_dance_both/messenger_proto/json_record.hpp"

namespace robot_byte_dance_both::messenger_proto {

// The base answers false for any parent key, so read_record refuses a reply in which an object
// repeats a member name, however deeply nested.
struct ResponseRootFolder : NoDuplicates {
  // Put in front of error texts by from_str_error. It is spelled out by hand, so renaming the
  // struct means changing it here too.
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseRootFolder";
  struct Data {
    std::string token;
    std::string id;
    std::string user_id;
  };
  std::uint64_t code = 0;
  std::string msg;
  Data data;
  // May throw RecordError. read_record turns that into a CrateError, while a direct caller gets
  // the exception itself.
  static ResponseRootFolder read(const Json& value);
};

// One drive entry.
struct ResponseFolderChildrenDataChildren {
  std::string token;
  std::string name;
  std::string type;
  bool is_shortcut = false;
  static ResponseFolderChildrenDataChildren read(const Json& value);
  [[nodiscard]] OrderedJson to_json() const;
};

// Carries its own duplicate rule instead of NoDuplicates. The rule sees just the name of the
// member that directly holds the object: in {"children":{"a":1,"a":2}} the repeated "a" passes,
// while a repeated "code" at the top has the parent key "" and is refused.
struct ResponseFolderChildren {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseFolderChildren";
  // Inside "children" a repeated key keeps its later value.
  static bool duplicates_allowed_in(std::string_view parent_key) { return parent_key == "children"; }
  std::uint64_t code = 0;
  std::string msg;
  std::string parent_token;
  // In ascending byte order of their keys.
  std::vector<ResponseFolderChildrenDataChildren> children;
  static ResponseFolderChildren read(const Json& value);
};

struct ResponseCreateFolder : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseCreateFolder";
  struct Data {
    std::string token;
    std::string url;
  };
  std::uint64_t code = 0;
  std::string msg;
  Data data;
  static ResponseCreateFolder read(const Json& value);
};

struct ResponseDeleteFile : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseDeleteFile";
  std::uint64_t code = 0;
  std::string msg;
  // Test before dereferencing: nullopt is a different state from an empty string.
  std::optional<std::string> task_id;
  static ResponseDeleteFile read(const Json& value);
};

struct ResponseTaskCheck : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseTaskCheck";
  std::uint64_t code = 0;
  std::string msg;
  std::string status;
  static ResponseTaskCheck read(const Json& value);
  [[nodiscard]] OrderedJson to_json() const;
};

struct ResponsePrepareUpload : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponsePrepareUpload";
  std::uint64_t code = 0;
  std::string msg;
  std::string upload_id;
  // Nothing in the type rules out 0, so check before dividing by it.
  std::uint64_t block_size = 0;
  std::uint64_t block_num = 0;
  static ResponsePrepareUpload read(const Json& value);
};

struct ResponseUploadBlock : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseUploadBlock";
  std::uint64_t code = 0;
  std::string msg;
  static ResponseUploadBlock read(const Json& value);
};

struct ResponseFinishUpload : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseFinishUpload";
  std::uint64_t code = 0;
  std::string msg;
  std::string file_token;
  static ResponseFinishUpload read(const Json& value);
};

// The owner's grant on a drive object.
struct RequestPermission {
  std::string member_type;
  std::string member_id;
  std::string perm;
  static RequestPermission full_access(std::string member_id);
  // OrderedJson keeps members in the order they are inserted; Json would sort them by key and put
  // member_id ahead of member_type.
  [[nodiscard]] OrderedJson to_json() const;
};

// The public settings of a drive object, in their declared order.
struct RequestChangePermission {
  std::string external_access_entity;
  std::string security_entity;
  std::string comment_entity;
  std::string share_entity;
  std::string manage_collaborator_entity;
  std::string link_share_entity;
  std::string copy_entity;
  // Readable by anyone with the link.
  static RequestChangePermission default_access();
  // Readable by link inside the tenant only.
  static RequestChangePermission tenant_access();
  [[nodiscard]] OrderedJson to_json() const;
  static RequestChangePermission read(const Json& value);
};

struct ResponsePermission : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponsePermission";
  std::uint64_t code = 0;
  std::string msg;
  // RequestPermission declares no `read`, so filling its three strings is the job of
  // ResponsePermission::read.
  RequestPermission member;
  static ResponsePermission read(const Json& value);
};

struct ResponseChangePermission : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseChangePermission";
  std::uint64_t code = 0;
  std::string msg;
  // Shares its type with the request body, so a member added there changes both what can be sent
  // and what a reply can hold.
  RequestChangePermission permission_public;
  static ResponseChangePermission read(const Json& value);
};

}  // namespace robot_byte_dance_both::messenger_proto

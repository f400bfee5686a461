/*
 * Converts between the file-space API's JSON and plain structs. Replies are decoded alike: one
 * FieldReader covers the body, another its "data" object where there is one, and envelope()
 * supplies code and msg. None of the readers acts on the code; they copy it for the caller to
 * judge. Requests are written as ordered JSON, so keys appear in the order they are assigned. The
 * public permission settings use one table for both writing and reading.
 */
#include "robot_byte_dance_both/messenger_proto/file_space_proto.hpp"

#include <array>
#include <utility>

namespace robot_byte_dance_both::messenger_proto {

namespace {

// Expects the reader of the outer body, since code and msg sit beside "data" and not inside it.
ReplyEnvelope envelope(const FieldReader& fields) { return ReplyEnvelope::read(fields); }

}  // namespace

// The "data" object is fetched before the code is read, so the code plays no part in deciding
// whether to look for it.
ResponseRootFolder ResponseRootFolder::read(const Json& value) {
  const FieldReader fields(value, "ResponseRootFolder");
  const FieldReader data(fields.object("data"), "ResponseRootFolderData");
  const auto head = envelope(fields);
  return {.code = head.code,
          .msg = head.msg,
          .data = {.token = data.text("token"), .id = data.text("id"), .user_id = data.text("user_id")}};
}

// Decodes one entry of a folder listing; ResponseFolderChildren::read() calls it for each child.
ResponseFolderChildrenDataChildren ResponseFolderChildrenDataChildren::read(const Json& value) {
  const FieldReader fields(value, "ResponseFolderChildrenDataChildren");
  return {.token = fields.text("token"),
          .name = fields.text("name"),
          .type = fields.text("type"),
          .is_shortcut = fields.boolean("is_shortcut")};
}

// Keys keep this order in the output; sorted by name, is_shortcut would come first.
OrderedJson ResponseFolderChildrenDataChildren::to_json() const {
  OrderedJson value;
  value["token"] = token;
  value["name"] = name;
  value["type"] = type;
  value["is_shortcut"] = is_shortcut;
  return value;
}

ResponseFolderChildren ResponseFolderChildren::read(const Json& value) {
  const FieldReader fields(value, "ResponseFolderChildren");
  const FieldReader data(fields.object("data"), "ResponseFolderChildrenData");
  const auto head = envelope(fields);
  // This key is spelled in camel case, unlike the others read here, and has to match the reply
  // exactly.
  ResponseFolderChildren reply{.code = head.code, .msg = head.msg, .parent_token = data.text("parentToken"), .children = {}};
  // The DOM's objects are ordered byte-wise by key.
  for (const auto& [key, child] : data.object("children").items()) {
    // Only the child's value is kept and its key in the map is dropped. Children therefore come
    // out in key order: entries keyed "b" and "a" are stored with "a" first.
    reply.children.push_back(ResponseFolderChildrenDataChildren::read(child));
  }
  return reply;
}

ResponseCreateFolder ResponseCreateFolder::read(const Json& value) {
  const FieldReader fields(value, "ResponseCreateFolder");
  const FieldReader data(fields.object("data"), "ResponseCreateFolderData");
  const auto head = envelope(fields);
  return {.code = head.code, .msg = head.msg, .data = {.token = data.text("token"), .url = data.text("url")}};
}

ResponseDeleteFile ResponseDeleteFile::read(const Json& value) {
  const FieldReader fields(value, "ResponseDeleteFile");
  const FieldReader data(fields.object("data"), "ResponseDeleteFileData");
  const auto head = envelope(fields);
  // The only field here read as optional, so a reply without a task id can be told apart from one
  // that names a task to follow up.
  return {.code = head.code, .msg = head.msg, .task_id = data.optional_text("task_id")};
}

ResponseTaskCheck ResponseTaskCheck::read(const Json& value) {
  const FieldReader fields(value, "ResponseTaskCheck");
  const FieldReader data(fields.object("data"), "ResponseTaskCheckData");
  const auto head = envelope(fields);
  return {.code = head.code, .msg = head.msg, .status = data.text("status")};
}

// The struct holds status flat, but it is written back under "data", which gives the same shape
// that read() takes.
OrderedJson ResponseTaskCheck::to_json() const {
  OrderedJson value;
  value["code"] = code;
  value["msg"] = msg;
  value["data"]["status"] = status;
  return value;
}

// Block size and count are passed on as the server states them, with no check of one against the
// other.
ResponsePrepareUpload ResponsePrepareUpload::read(const Json& value) {
  const FieldReader fields(value, "ResponsePrepareUpload");
  const FieldReader data(fields.object("data"), "ResponsePrepareUploadData");
  const auto head = envelope(fields);
  return {.code = head.code,
          .msg = head.msg,
          .upload_id = data.text("upload_id"),
          .block_size = data.unsigned_number("block_size"),
          .block_num = data.unsigned_number("block_num")};
}

ResponseUploadBlock ResponseUploadBlock::read(const Json& value) {
  // A block upload's reply is reduced to code and msg, so no "data" object is asked for. The
  // temporary reader lives to the end of this statement, long enough for the call.
  const auto head = envelope(FieldReader(value, "ResponseUploadBlock"));
  return {.code = head.code, .msg = head.msg};
}

ResponseFinishUpload ResponseFinishUpload::read(const Json& value) {
  const FieldReader fields(value, "ResponseFinishUpload");
  const FieldReader data(fields.object("data"), "ResponseFinishUploadData");
  const auto head = envelope(fields);
  return {.code = head.code, .msg = head.msg, .file_token = data.text("file_token")};
}

// The member type is fixed to "openid", so member_id has to be an open id; another kind of id
// would be sent under the wrong type.
RequestPermission RequestPermission::full_access(std::string member_id) {
  return {.member_type = "openid", .member_id = std::move(member_id), .perm = "full_access"};
}

OrderedJson RequestPermission::to_json() const {
  OrderedJson value;
  value["member_type"] = member_type;
  value["member_id"] = member_id;
  value["perm"] = perm;
  return value;
}

// The widest preset here: anyone with the link can read, while sharing stays within the same
// tenant. Designated initialisers must follow the declaration order of the fields.
RequestChangePermission RequestChangePermission::default_access() {
  return {.external_access_entity = "open",
          .security_entity = "anyone_can_view",
          .comment_entity = "anyone_can_view",
          .share_entity = "same_tenant",
          .manage_collaborator_entity = "collaborator_full_access",
          .link_share_entity = "anyone_readable",
          .copy_entity = "anyone_can_view"};
}

RequestChangePermission RequestChangePermission::tenant_access() {
  // Starting from the default means only the two settings below differ; the other five follow any
  // change made there.
  auto access = default_access();
  access.external_access_entity = "closed";
  access.link_share_entity = "tenant_readable";
  return access;
}

namespace {

// The seven public settings in their declared order.
constexpr std::array<std::pair<std::string_view, std::string RequestChangePermission::*>, 7> public_members = {{
    {"external_access_entity", &RequestChangePermission::external_access_entity},
    {"security_entity", &RequestChangePermission::security_entity},
    {"comment_entity", &RequestChangePermission::comment_entity},
    {"share_entity", &RequestChangePermission::share_entity},
    {"manage_collaborator_entity", &RequestChangePermission::manage_collaborator_entity},
    {"link_share_entity", &RequestChangePermission::link_share_entity},
    {"copy_entity", &RequestChangePermission::copy_entity},
}};

}  // namespace

OrderedJson RequestChangePermission::to_json() const {
  OrderedJson value = OrderedJson::object();
  // Each table entry pairs a JSON key with a pointer to its member. A new setting needs an entry
  // in the table and a larger array size, or it is neither written nor read.
  for (const auto& [key, field] : public_members) value[std::string(key)] = this->*field;
  return value;
}

RequestChangePermission RequestChangePermission::read(const Json& value) {
  const FieldReader fields(value, "ResponseChangePermissionDataPermissionPublic");
  RequestChangePermission read;
  // Uses the same table as to_json(), so the keys read and the keys written cannot drift apart.
  for (const auto& [key, field] : public_members) read.*field = fields.text(key);
  return read;
}

ResponsePermission ResponsePermission::read(const Json& value) {
  const FieldReader fields(value, "ResponsePermission");
  const FieldReader data(fields.object("data"), "ResponsePermissionData");
  // The member sits two levels down, at data.member, so each level gets its own reader.
  const FieldReader member(data.object("member"), "ResponsePermissionDataMember");
  const auto head = envelope(fields);
  return {.code = head.code,
          .msg = head.msg,
          .member = {.member_type = member.text("member_type"), .member_id = member.text("member_id"), .perm = member.text("perm")}};
}

ResponseChangePermission ResponseChangePermission::read(const Json& value) {
  const FieldReader fields(value, "ResponseChangePermission");
  const FieldReader data(fields.object("data"), "ResponseChangePermissionData");
  const auto head = envelope(fields);
  // The reply's settings are decoded into the request's own type, so a caller can compare them
  // field by field with what it sent.
  return {.code = head.code, .msg = head.msg, .permission_public = RequestChangePermission::read(data.object("permission_public"))};
}

}  // namespace robot_byte_dance_both::messenger_proto

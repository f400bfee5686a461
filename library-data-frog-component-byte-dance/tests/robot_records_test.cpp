// The robot client's offline parts: endpoint URLs, strict reply records, request bodies, the
// card, form encoding and the settings layer.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "nimbo_test/temporary_data_root.hpp"
#include "robot_byte_dance_both/messenger_content_struct/message_body_card.hpp"
#include "robot_byte_dance_both/messenger_proto/access_token_proto.hpp"
#include "robot_byte_dance_both/messenger_proto/file_space_proto.hpp"
#include "robot_byte_dance_both/messenger_proto/message_proto.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/http_exchange.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/messenger_open_value.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/robot_settings.hpp"

namespace {

using namespace robot_byte_dance_both;
using messenger_robot_struct::MessengerOpenValue;
using Kind = MessengerOpenValue::Kind;

// "P" stands for the path parameter, so the table also shows which endpoints use it: the rows
// without a P must ignore it.
TEST(RobotEndpointTable, EveryVariantHasItsUrl) {
  const std::map<Kind, std::string> paths = {
      {Kind::TenantAccessToken, "auth/v3/tenant_access_token/internal/"},
      {Kind::MessageReply, "im/v1/messages/P/reply"},
      {Kind::MessageSend, "im/v1/messages"},
      {Kind::MessageSendBatch, "im/v1/messages"},
      {Kind::MessagePin, "im/v1/pins"},
      {Kind::MessageGet, "im/v1/messages/P"},
      {Kind::CardUpdate, "interactive/v1/card/update"},
      {Kind::SheetMetaInfo, "sheets/v2/spreadsheets/P/metainfo"},
      {Kind::SheetValuesBatchGet, "sheets/v2/spreadsheets/P/values_batch_get"},
      {Kind::ChatList, "im/v1/chats"},
      {Kind::ChatMemberList, "im/v1/chats/P/members"},
      {Kind::ChatMemberRemove, "im/v1/chats/P/members"},
      {Kind::ChatSearch, "im/v1/chats"},
      {Kind::ChatGet, "im/v1/chats/P"},
      {Kind::ChatManagersAdd, "im/v1/chats/P/managers/add_managers"},
      {Kind::ImFileUpload, "im/v1/files"},
      {Kind::ImImageUpload, "im/v1/images"},
      {Kind::CreateFolder, "drive/v1/files/create_folder"},
      {Kind::UploadPrepare, "drive/v1/files/upload_prepare"},
      {Kind::UploadPart, "drive/v1/files/upload_part"},
      {Kind::UploadFinish, "drive/v1/files/upload_finish"},
      {Kind::RootFolderMeta, "drive/explorer/v2/root_folder/meta"},
      {Kind::FolderChildren, "drive/explorer/v2/folder/P/children"},
      {Kind::DriveFileList, "drive/v1/files"},
      {Kind::TaskCheck, "drive/v1/files/task_check"},
      {Kind::DeleteFile, "drive/v1/files/P"},
      {Kind::FileDownload, "drive/v1/files/P/download"},
      {Kind::PermissionMemberAdd, "drive/v1/permissions/P/members"},
      {Kind::PermissionPublic, "drive/v2/permissions/P/public"},
  };
  // Ties the table to the enum: a new kind without a row here fails at once, and a row that
  // repeats a kind does not raise the size, since map keys are unique.
  ASSERT_EQ(paths.size(), MessengerOpenValue::kind_count);
  for (const auto& [kind, path] : paths) {
    const MessengerOpenValue value{kind, "P"};
    EXPECT_EQ(value.url("https://open.example"), "https://open.example/open-apis/" + path) << static_cast<int>(kind);
    // The token endpoint is the one URL that ends in a slash; a tidy-up that trims or adds slashes
    // for all kinds alike would break this.
    EXPECT_EQ(value.url("b").ends_with("/"), kind == Kind::TenantAccessToken);
  }
  // The parameter goes into the path exactly as given. An empty one leaves a double slash, and "/"
  // and "?" are not escaped, so "a/b?c" changes the shape of the URL.
  EXPECT_EQ((MessengerOpenValue{Kind::FolderChildren, ""}.path()), "drive/explorer/v2/folder//children");
  EXPECT_EQ((MessengerOpenValue{Kind::DeleteFile, "a/b?c"}.path()), "drive/v1/files/a/b?c");
  EXPECT_EQ(messenger_robot_struct::type_string(messenger_robot_struct::MessengerOpenSpaceValueFileType::Unknown), "unknown");
  EXPECT_EQ(messenger_robot_struct::folder_type_string(), "folder");
  EXPECT_EQ(messenger_robot_struct::file_type_string(), "file");
}

// A failed read has to be traceable from its text alone: the record's full name, then the reason,
// then the reply itself.
TEST(RobotStrictRecords, BadRepliesFailNamingTheRecord) {
  using messenger_proto::ResponseRootFolder;
  const std::string good = R"({"code":0,"msg":"ok","data":{"token":"t","id":"1","user_id":"u"}})";
  ASSERT_TRUE(messenger_proto::read_record<ResponseRootFolder>(good));
  // White space after the closing brace is accepted in any mix of spaces, tabs and line ends; any
  // other trailing character is a parse error, as the first two bad rows show.
  for (const std::string white : {" \n\t", "\r\n", "\r", " \r\n\r\n\t"}) {
    EXPECT_TRUE(messenger_proto::read_record<ResponseRootFolder>(good + white)) << testing::PrintToString(white);
  }
  // Unknown fields are skipped both at the top level and inside data, and the order of the fields
  // does not matter, so a reply that gains members still reads.
  const auto extra = messenger_proto::read_record<ResponseRootFolder>(
      R"({"zz":[1,{}],"data":{"user_id":"u","id":"1","token":"t","more":null},"msg":"ok","code":0})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->data.token, "t");

  // Each row breaks one rule. A code must be written as an unsigned 64-bit integer: 1e2 equals 100
  // but is written as a float, and 18446744073709551616 is 2^64, one more than the largest value.
  // The row with code 40003 is a plain refusal that carries no data; it fails on the missing
  // field, so a caller gets an error and not a record with a nonzero code.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {good + "x", "parse error"},
      {good + "\r\nx", "parse error"},
      {R"({"code":0,"code":0,"msg":"ok","data":{"token":"t","id":"1","user_id":"u"}})", "duplicate field `code`"},
      {R"({"code":-1,"msg":"ok","data":{"token":"t","id":"1","user_id":"u"}})", "expected u64"},
      {R"({"code":1.5,"msg":"ok","data":{"token":"t","id":"1","user_id":"u"}})", "expected u64"},
      {R"({"code":1e2,"msg":"ok","data":{"token":"t","id":"1","user_id":"u"}})", "expected u64"},
      {R"({"code":18446744073709551616,"msg":"ok","data":{"token":"t","id":"1","user_id":"u"}})", "expected u64"},
      {R"({"code":0,"msg":null,"data":{"token":"t","id":"1","user_id":"u"}})", "invalid type: null"},
      {R"({"code":40003,"msg":"app secret invalid"})", "missing field `data`"},
      {"<html>502 Bad Gateway</html>", "parse error"},
      {"", "parse error"},
      {R"({"code":0,"msg":"ok","data":{"token":"t","id":"1")", "parse error"},
  };
  for (const auto& [reply, detail] : bad) {
    const auto read = messenger_proto::read_record<ResponseRootFolder>(reply);
    ASSERT_FALSE(read) << reply;
    const std::string text = read.error().to_string();
    EXPECT_NE(text.find("robot_byte_dance_both::messenger_proto::ResponseRootFolder from str error: "), std::string::npos) << text;
    EXPECT_NE(text.find(detail), std::string::npos) << text;
    // The whole reply closes the message. For the empty reply the text therefore ends in ": ".
    EXPECT_TRUE(text.ends_with(": " + reply)) << text;
  }
  // Invalid UTF-8 is replaced, not refused.
  EXPECT_TRUE(messenger_proto::read_record<ResponseRootFolder>(
      "{\"code\":0,\"msg\":\"o\xff\",\"data\":{\"token\":\"t\",\"id\":\"1\",\"user_id\":\"u\"}}"));
}

// The children arrive as an object keyed by token and are read into a list, so their order and the
// fate of repeated keys have to be settled by the reader.
TEST(RobotStrictRecords, ChildrenAreSortedAndMayRepeatKeys) {
  using messenger_proto::ResponseFolderChildren;
  // Makes one member of the children object, with the token used both as the key and as the token
  // field.
  auto child = [](const std::string& token, const std::string& name) {
    return "\"" + token + "\":{\"token\":\"" + token + "\",\"name\":\"" + name + "\",\"type\":\"folder\",\"is_shortcut\":false}";
  };
  const auto read = messenger_proto::read_record<ResponseFolderChildren>(
      R"({"code":0,"msg":"ok","data":{"parentToken":"p","children":{)" + child("b", "B") + "," + child("ab", "AB") + "," +
      child("a", "A") + "," + child("b", "B2") + "}}}");
  ASSERT_TRUE(read) << read.error().to_string();
  // Four members give three children. They come out in key order, "a", "ab", "b", whatever their
  // order in the reply, and for the repeated "b" the later value "B2" replaces "B".
  ASSERT_EQ(read->children.size(), 3u);
  EXPECT_EQ(read->children[0].name, "A");
  EXPECT_EQ(read->children[1].name, "AB");
  EXPECT_EQ(read->children[2].name, "B2");
  EXPECT_TRUE((messenger_proto::read_record<ResponseFolderChildren>(R"({"code":0,"msg":"ok","data":{"parentToken":"p","children":{}}})")));
  // In turn: a number where a boolean belongs, a missing parentToken, a null child, and an array
  // in place of the object. An empty object, by contrast, was just accepted as a folder with no
  // children.
  for (const std::string data : {R"({"parentToken":"p","children":{"a":{"token":"a","name":"n","type":"file","is_shortcut":1}}})",
                                 R"({"children":{}})", R"({"parentToken":"p","children":{"a":null}})",
                                 R"({"parentToken":"p","children":[]})"}) {
    const auto bad = messenger_proto::read_record<ResponseFolderChildren>(R"({"code":0,"msg":"ok","data":)" + data + "}");
    ASSERT_FALSE(bad) << data;
    EXPECT_NE(bad.error().to_string().find(" from str error: "), std::string::npos);
  }
  // Elsewhere a repeated key fails.
  EXPECT_FALSE((messenger_proto::read_record<ResponseFolderChildren>(
      R"({"code":0,"msg":"ok","data":{"parentToken":"p","parentToken":"q","children":{}}})")));
}

TEST(RobotStrictRecords, OptionalMembersReadAsAbsent) {
  // owner_id is null here and owner_id_type is left out altogether; both count as absent and
  // neither is an error.
  const auto chats = messenger_proto::read_record<messenger_proto::ResponseRobotChatList>(
      R"({"code":0,"msg":"ok","data":{"items":[{"chat_id":"c","avatar":"a","name":"n","description":"d","owner_id":null,"external":false,"tenant_key":"k"}],"page_token":"","has_more":false}})");
  ASSERT_TRUE(chats) << chats.error().to_string();
  EXPECT_FALSE(chats->data.items[0].owner_id);
  // On the way out the difference is gone: both members are written as null, in their declared
  // places.
  EXPECT_EQ(chats->data.items[0].to_json().dump(),
            R"({"chat_id":"c","avatar":"a","name":"n","description":"d","owner_id":null,"owner_id_type":null,"external":false,"tenant_key":"k"})");
  // page_token is not optional. Even with no items and has_more false, a list without it is
  // refused, whereas the empty string above is accepted.
  EXPECT_FALSE((messenger_proto::read_record<messenger_proto::ResponseRobotChatList>(
      R"({"code":0,"msg":"ok","data":{"items":[],"has_more":false}})")));
  const auto deleted = messenger_proto::read_record<messenger_proto::ResponseDeleteFile>(R"({"code":0,"msg":"ok","data":{"task_id":null}})");
  ASSERT_TRUE(deleted);
  // A null task_id reads as no task, and the record itself still succeeds.
  EXPECT_FALSE(deleted->task_id);
  // The debug form names the type and its fields in declared order and puts strings in quotes.
  EXPECT_EQ((messenger_proto::ResponseChatMemberRemovingList{.code = 5, .msg = "x"}.debug_string()),
            R"(ResponseChatMemberRemovingList { code: 5, msg: "x" })");
  // The masked form must leave out the token's value but keep the harmless fields, so that expire
  // can still be read from it.
  const auto token = messenger_proto::ResponseTenantAccessToken{.code = 0, .msg = "ok", .tenant_access_token = "t-secret", .expire = 60}.masked_debug_string();
  EXPECT_EQ(token.find("t-secret"), std::string::npos);
  EXPECT_NE(token.find("expire: 60"), std::string::npos);
}

// The bodies are compared as exact text, so a JSON type that sorts its keys would fail here even
// though the content is equal.
TEST(RobotRequestBodies, DeclaredOrderAndProfiles) {
  // The quote inside the id has to come out escaped. With an indent of 4 there is also a space
  // after each colon, which matters to code that searches a body as text.
  EXPECT_EQ(messenger_proto::RequestPermission::full_access("ou_\"x").to_json().dump(4),
            "{\n    \"member_type\": \"openid\",\n    \"member_id\": \"ou_\\\"x\",\n    \"perm\": \"full_access\"\n}");
  EXPECT_EQ(messenger_proto::RequestChangePermission::default_access().to_json().dump(),
            R"({"external_access_entity":"open","security_entity":"anyone_can_view","comment_entity":"anyone_can_view","share_entity":"same_tenant","manage_collaborator_entity":"collaborator_full_access","link_share_entity":"anyone_readable","copy_entity":"anyone_can_view"})");
  // The tenant profile differs from the default in just two members: external_access_entity is
  // closed instead of open, and link_share_entity is tenant_readable instead of anyone_readable.
  EXPECT_EQ(messenger_proto::RequestChangePermission::tenant_access().to_json().dump(),
            R"({"external_access_entity":"closed","security_entity":"anyone_can_view","comment_entity":"anyone_can_view","share_entity":"same_tenant","manage_collaborator_entity":"collaborator_full_access","link_share_entity":"tenant_readable","copy_entity":"anyone_can_view"})");
}

TEST(RobotCard, RendersCompactInDeclaredOrder) {
  using messenger_content_struct::MessageBodyCard;
  // The colour of the header comes from a number source passed in by the caller. A fixed 0.0 picks
  // "blue", which makes the whole output predictable; without a fixed source a test can only check
  // that the colour is a known one.
  auto card = MessageBodyCard::from_title("T", [] { return 0.0; });
  card.push_markdown("a\"b\nc").push_line();
  const auto content = card.to_message_content();
  ASSERT_TRUE(content);
  // With no user ids added, open_ids is null and not an empty list. The quote and the line break
  // in the markdown are escaped, and the elements keep the order in which they were pushed.
  EXPECT_EQ(*content,
            R"({"open_ids":null,"header":{"title":{"tag":"plain_text","content":"T"},"template":"blue"},"config":{"enable_forward":false},"elements":[{"content":"a\"b\nc","tag":"markdown"},{"tag":"hr"}]})");
  // Rendering does not use the card up: a second call gives the same text.
  EXPECT_EQ(*card.to_message_content(), *content);
  EXPECT_EQ(card.msg_type(), "interactive");

  // This is the largest double below 1, the upper end of the source's range. It must still land on
  // a template, here "grey", and not run past the last one.
  auto grey = MessageBodyCard::from_title("", [] { return 0.9999999999999999; });
  // The ids form a set: "b", "a", "b" comes out as "a", "b", sorted and without the repeat. An
  // empty title and an empty list of elements are both allowed.
  grey.insert_open_user_id("b").insert_open_user_id("a").insert_open_user_id("b");
  EXPECT_EQ(*grey.to_message_content(),
            R"({"open_ids":["a","b"],"header":{"title":{"tag":"plain_text","content":""},"template":"grey"},"config":{"enable_forward":false},"elements":[]})");
}

TEST(RobotFormEncoding, FormEncodesQueriesAndRefusesLineBreaks) {
  using namespace messenger_robot_struct;
  EXPECT_EQ(form_query({{"page_token", "a b+c/=&"}}), "page_token=a+b%2Bc%2F%3D%26");
  // Decoding gives back exactly the value encoded in the line above, so the pair loses nothing,
  // not even a literal plus sign.
  EXPECT_EQ(form_decode("a+b%2Bc%2F%3D%26"), "a b+c/=&");
  // An empty value keeps its key and "=", so the parameter still reaches the service.
  EXPECT_EQ(form_query({{"type", ""}}), "type=");
  // These are the form rules, not the general URI rules: "*" stays as it is and "~" becomes %7E,
  // while a URI encoder would treat the two the other way round.
  EXPECT_EQ(form_encode("Az09*-._~"), "Az09*-._%7E");
  EXPECT_TRUE(check_header_value("Bearer t-1"));
  // A line break inside a value would end the header early and turn "X: y" into a header of its
  // own. The string with the zero byte is built with an explicit length of 3, because otherwise it
  // would stop at the zero and hold just "a".
  for (const std::string& bad : std::vector<std::string>{"Bearer a\r\nX: y", std::string("a\0b", 3), "a\nb"}) EXPECT_FALSE(check_header_value(bad));
}

// Gives each test a settings file in a directory of its own and a map that stands in for the
// process environment, so real variables cannot change a result.
class RobotSettingsFile : public ::testing::Test {
 protected:
  ~RobotSettingsFile() override { std::filesystem::remove_all(directory); }
  // The stream is a temporary and is closed at the end of its statement, so the text is on file
  // before the mode is set. The mode is set explicitly because the umask affects a new file and an
  // existing file keeps its old mode when it is rewritten.
  void write(const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  std::string directory = nimbo_test::make_temporary_directory("robot-settings");
  // Built from directory, so it has to stay declared after it: members are initialised in the
  // order of their declaration.
  std::string path = directory + "/robot-settings.json";
  std::map<std::string, std::string> environment;
  // Looks into the map at each call, so a test can change environment between two loads. A name
  // that is not in the map counts as not set, which differs from an empty value.
  messenger_robot_struct::RobotSettings::EnvLookup env = [this](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
};

TEST_F(RobotSettingsFile, ReadsThePrivateFileAndTheEnvironmentWins) {
  using messenger_robot_struct::RobotSettings;
  // No file has been written yet. That is not an error: loading gives empty credentials, and it is
  // the separate credentials check that fails.
  auto absent = RobotSettings::load_from(path, env);
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->app_id.empty());
  EXPECT_FALSE(absent->check_primary_credentials());

  // The file sets every value the checks below compare, and the environment then replaces app_id
  // alone, so the secret must still come from the file. The api_base is written with a trailing
  // slash, which loading removes so that a path can be joined to it.
  write(R"({"api_base":"https://open.example/","app_id":"cli_file","app_secret":"file-secret","owner_open_id":"ou_1",
            "public_link_profile":"anyone","time_scale":4})",
        0600);
  environment["NIMBO_ROBOT_APP_ID"] = "cli_env";
  auto loaded = RobotSettings::load_from(path, env);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->api_base, "https://open.example");
  EXPECT_EQ(loaded->app_id, "cli_env");
  EXPECT_EQ(loaded->app_secret, "file-secret");
  EXPECT_EQ(loaded->public_link_profile, messenger_robot_struct::PublicLinkProfile::Anyone);
  // The scale divides: 1 second at a time_scale of 4 becomes 250 milliseconds.
  EXPECT_EQ(loaded->scaled(std::chrono::seconds(1)), std::chrono::milliseconds(250));
  EXPECT_TRUE(loaded->check_primary_credentials());

  // The tenant web base is the crash report's own need, not the client's.
  for (const auto& [base, usable] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"tenant.example", false}, {"ftp://tenant.example", false}, {"https://tenant.example", true},
           {"http://127.0.0.1:8080", true}}) {
    // Each case changes a copy, so the loaded settings stay as they were for the next one.
    auto with_base = *loaded;
    with_base.tenant_web_base = base;
    // Has to pass for the bad bases too: a missing web base must not stop the client from working.
    EXPECT_TRUE(with_base.check_primary_credentials()) << base;
    const auto checked = with_base.check_tenant_web_base();
    EXPECT_EQ(checked.has_value(), usable) << base;
    if (!checked) {
      // The message gives both names of the setting, the key in the file and the variable, so a
      // reader can mend it in either place.
      EXPECT_NE(checked.error().to_string().find("tenant_web_base"), std::string::npos);
      EXPECT_NE(checked.error().to_string().find("NIMBO_ROBOT_TENANT_WEB_BASE"), std::string::npos);
    }
  }

  // Each mode lets the group, the others or both read the file. The content is valid, so the mode
  // alone causes the refusal.
  for (const mode_t open_mode : {0644, 0640, 0604}) {
    write(R"({"app_secret":"file-secret"})", open_mode);
    const auto refused = RobotSettings::load_from(path, env);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("0600 or stricter"), std::string::npos);
    // The refusal is about the file's mode and must not quote what the file holds.
    EXPECT_EQ(refused.error().to_string().find("file-secret"), std::string::npos);
  }
  // The text breaks off after a comma, so parsing fails in the very text that holds the secret.
  // Unlike the reply records, which repeat their whole input in the error, this error must not
  // show it.
  write(R"({"app_secret":"file-secret",)", 0600);
  const auto malformed = RobotSettings::load_from(path, env);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().to_string().find("file-secret"), std::string::npos);
}

TEST_F(RobotSettingsFile, ChecksBasesAndValues) {
  using messenger_robot_struct::RobotSettings;
  // Plain http is allowed for the local machine only, by address, by name or as IPv6. The host
  // 127.0.0.1.example.com merely begins like the local address, so comparing prefixes would
  // wrongly accept it; the host has to match as a whole.
  const std::vector<std::pair<std::string, bool>> bases = {
      {"https://open.example", true}, {"http://127.0.0.1:8080", true}, {"http://localhost:1", true},
      {"http://[::1]:9", true},       {"http://open.example", false},  {"http://127.0.0.1.example.com", false},
      {"ftp://127.0.0.1", false},     {"", false}};
  for (const auto& [base, allowed] : bases) {
    RobotSettings settings;
    settings.api_base = base;
    EXPECT_EQ(settings.check_api_base().has_value(), allowed) << base;
  }
  // No file exists in this test, so these values come from the environment alone. Text that is not
  // a number fails the load and does not fall back to a default.
  environment["NIMBO_ROBOT_TIME_SCALE"] = "fast";
  EXPECT_FALSE(RobotSettings::load_from(path, env));
  // The scale is made valid first, so the next failure can only come from the link profile.
  environment["NIMBO_ROBOT_TIME_SCALE"] = "10";
  environment["NIMBO_ROBOT_PUBLIC_LINK"] = "world";
  EXPECT_FALSE(RobotSettings::load_from(path, env));
  // Now both values are good, and the text "10" is read as the number 10.0.
  environment["NIMBO_ROBOT_PUBLIC_LINK"] = "tenant";
  auto loaded = RobotSettings::load_from(path, env);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->time_scale, 10.0);
}

}  // namespace

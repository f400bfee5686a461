#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace robot_byte_dance_both::messenger_robot_struct {

// The open API's endpoints; a text parameter goes into the path as it stands.
struct MessengerOpenValue {
  enum class Kind : std::uint8_t {
    TenantAccessToken = 0,
    MessageReply = 1,
    MessageSend = 2,
    MessageSendBatch = 3,
    MessagePin = 4,
    MessageGet = 5,
    CardUpdate = 6,
    SheetMetaInfo = 7,
    SheetValuesBatchGet = 8,
    ChatList = 9,
    ChatMemberList = 10,
    ChatMemberRemove = 11,
    ChatSearch = 12,
    ChatGet = 13,
    ChatManagersAdd = 14,
    ImFileUpload = 15,
    ImImageUpload = 16,
    CreateFolder = 17,
    UploadPrepare = 18,
    UploadPart = 19,
    UploadFinish = 20,
    RootFolderMeta = 21,
    FolderChildren = 22,
    DriveFileList = 23,
    TaskCheck = 24,
    DeleteFile = 25,
    FileDownload = 26,
    PermissionMemberAdd = 27,
    PermissionPublic = 28,
  };
  static constexpr std::size_t kind_count = 29;

  Kind kind = Kind::TenantAccessToken;
  std::string parameter;  // used by the variants that carry one

  // The path below "/open-apis/".
  [[nodiscard]] std::string path() const;
  // base + "/open-apis/" + path()
  [[nodiscard]] std::string url(std::string_view base) const;
  // Whether the variant carries a text parameter.
  static bool carries_parameter(Kind kind);
};

// The drive's object type words.
enum class MessengerOpenSpaceValueFileType : std::uint8_t { File, Folder, Unknown };
std::string_view type_string(MessengerOpenSpaceValueFileType type);
inline std::string_view folder_type_string() { return type_string(MessengerOpenSpaceValueFileType::Folder); }
inline std::string_view file_type_string() { return type_string(MessengerOpenSpaceValueFileType::File); }

}  // namespace robot_byte_dance_both::messenger_robot_struct

// Descriptor tables of the launch, build, shared-memory, OpenGL, hub framing, routed command and
// hub command files, checked against the files the schema library registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/schema_test_support.hpp"

namespace {

using nimbo_proto_test::describe_schema_file;
using nimbo_proto_test::FileTable;
using nimbo_proto_test::file_table_name;
using nimbo_proto_test::matches_descriptor_table;
using nimbo_proto_test::matches_table_text;
using nimbo_proto_test::schema_file;

const FileTable kTables[] = {
    {"proto_google_nimbo/business/information/proto_build_info.proto", R"(
      file proto_google_nimbo/business/information/proto_build_info.proto
      package business.information.proto_build_info
      import proto_google_nimbo/business/auto_proto_build_info.proto
      option optimize_for: CODE_SIZE
      message ProtoBuildTargetInfo
        proto_build_time_stamp 1 required string
        compiled_target_string 2 required string
        compiled_time_stamp_from_binary 3 required string
        compiled_time_stamp_from_proto 4 required string
    )"},
    {"proto_google_nimbo/business/information/ship_element_vector.proto", R"(
      file proto_google_nimbo/business/information/ship_element_vector.proto
      package business.information.ship_element_vector
      import proto_google_nimbo/business/auto_proto_build_info.proto
      option optimize_for: CODE_SIZE
      message ShipElementVector
        element_vec_string 2 repeated string
        element_vec_usize 3 repeated uint64
        element_vec_extra_string 4 repeated string
    )"},
    {"proto_google_nimbo/business/information/system_info.proto", R"(
      file proto_google_nimbo/business/information/system_info.proto
      package business.information.system_info
      import proto_google_nimbo/business/auto_proto_build_info.proto
      option optimize_for: CODE_SIZE
      message SystemInfo
        cpu_brand_name 10 optional string
        name 11 optional string
        version 12 optional string
        kernel 13 optional string
        host 14 optional string
        total_memory 20 optional string
        available_memory 21 optional string
        disk 40 repeated SystemInfo.DiskInfo
        message DiskInfo
          total_size 10 optional string
          free_size 11 optional string
          kind 12 optional string
          removable 13 optional bool
          name 14 optional string
    )"},
    {"proto_google_nimbo/business/parameter_launching/service_parameter.proto", R"(
      file proto_google_nimbo/business/parameter_launching/service_parameter.proto
      package business.parameter_launching.service_parameter
      import proto_google_nimbo/business/information/proto_build_info.proto
      option optimize_for: CODE_SIZE
      message ServiceParameterRequest
        service_rooting_directory_path_deprecated 1 optional string [deprecated: true]
        directory_config 101 required ServiceParameterRequest.DirectoryConfig
        log_level_zizud_info 2 required ServiceParameterRequest.LogLevelMessage
        video_buffer_format 3 required ServiceParameterRequest.VideoBufferFormat
        save_cache_frame_deprecated 4 optional bool [deprecated: true]
        dynamic_screen_size_deprecated 5 optional bool [deprecated: true]
        console_log_output 7 required bool default=true
        using_shared_memory 8 required bool default=true
        skip_frame_size_deprecated 13 optional uint32 [deprecated: true]
        scheduler_config 14 optional ServiceParameterRequest.SingleSchedulerConfig
        feature_flag_data 15 optional ServiceParameterRequest.FeatureFlagMessage
        reserved 11-12
        enum VideoBufferFormat B_G_R_A=1 R_G_B_A=2
        message DirectoryConfig
          service_rooting_directory_path 1 optional string
          log_directory_input_suffix 101 optional string
          log_directory_input_time 2 optional string
        message LogLevelMessage
          log_level_field 1 required ServiceParameterRequest.LogLevelMessage.LogLevelEnum default=Debug
          enum LogLevelEnum Off=1 Error=2 Warn=3 Info=4 Debug=5 Trace=6
        message SingleSchedulerConfig
          using_single_scheduler 3 required bool default=true
          time_sec_blocking 4 required uint64 default=8
        message FeatureFlagMessage
          feature_vec_enum 2 repeated ServiceParameterRequest.FeatureFlagMessage.FeatureEnum
          enum FeatureEnum DisableCrashReport=100 ProcessLiveService=200 LiveServiceMustCrash=201 LiveServiceCaptureProcessedImage=202 LiveServiceSaveBFaceRenderCacheImage=203 LiveServiceScreenOneDynamicSize=204 LiveServiceSyncRequestRender=205 ProcessCrashServer=300 ProcessDisplayCapture=400
      message ServiceParameterResponse
        build_info 1 required .business.information.proto_build_info.ProtoBuildTargetInfo
        current_web_socket_listening_port 2 required uint32
        launch_time_micro_sec 4 required uint64
        service_rooting_directory_path_deprecated 5 optional string [deprecated: true]
        directory_config 6 required ServiceParameterRequest.DirectoryConfig
    )"},
    {"proto_google_nimbo/business/parameter_launching/vezudu_parameter.proto", R"(
      file proto_google_nimbo/business/parameter_launching/vezudu_parameter.proto
      package business.parameter_launching.vezudu_parameter
      import proto_google_nimbo/business/information/proto_build_info.proto
      import proto_google_nimbo/business/parameter_launching/service_parameter.proto
      option optimize_for: CODE_SIZE
      message VezuduParameterRequest
        vezudu_rooting_directory_path_deprecated 1 optional string [deprecated: true]
        vezudu_directory_config 101 required .business.parameter_launching.service_parameter.ServiceParameterRequest.DirectoryConfig
        log_level_vezudu_info 2 required .business.parameter_launching.service_parameter.ServiceParameterRequest.LogLevelMessage
        video_buffer_format 3 required .business.parameter_launching.service_parameter.ServiceParameterRequest.VideoBufferFormat
        console_log_output 4 required bool default=true
      message VezuduParameterResponse
        build_info 1 required .business.information.proto_build_info.ProtoBuildTargetInfo
    )"},
    {"proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.proto", R"(
      file proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.proto
      package business.shared_memory_proto.shared_memory_ident
      import proto_google_nimbo/business/parameter_launching/service_parameter.proto
      import proto_google_nimbo/business/parameter_launching/vezudu_parameter.proto
      import proto_google_nimbo/business/information/ship_element_vector.proto
      option optimize_for: CODE_SIZE
      message ProtoSharedMemoryIdent
        zizud_data_memory_info 11 oneof:shared_memory_type ProtoSharedMemoryIdent.ZizudMemoryInfo
        tencent_data_memory_info 12 oneof:shared_memory_type ProtoSharedMemoryIdent.TencentMemoryInfo
        enum ZizudDeviceSharedProtoEnum ZizudCameraOne=1 ZizudCameraTwo=2 ZizudScreenOne=3 ZizudScreenTwo=4 ZizudDeviceOther=100
        enum TencentDeviceSharedProtoEnum TencentCamera=14 TencentScreen=15
        message ZizudMemoryInfo
          zizud_device_field 10 oneof:zizud_shared_memory_type ProtoSharedMemoryIdent.ZizudDeviceSharedProtoEnum
          zizud_remote_user_id_field 14 oneof:zizud_shared_memory_type uint32
        message TencentMemoryInfo
          tencent_device_field 15 oneof:tencent_shared_memory_type ProtoSharedMemoryIdent.TencentDeviceSharedProtoEnum
          tencent_remote_user_ident_field 17 oneof:tencent_shared_memory_type ProtoSharedMemoryIdent.TencentMemoryInfo.RemoteTencentUserIdent
          instance_index 3 required uint32 default=0
          message RemoteTencentUserIdent
            tencent_remote_user_string_field 16 required string
            tencent_device_field 15 required ProtoSharedMemoryIdent.TencentDeviceSharedProtoEnum
      message RenderReaderNecessaryInfo
        channel_info 1 required bytes
        memory_ident 2 required ProtoSharedMemoryIdent
    )"},
    {"proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.proto", R"(
      file proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.proto
      package business.shared_memory_proto.shared_memory_alloc_result
      import proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.proto
      option optimize_for: CODE_SIZE
      message SharedMemoryAllocResult
        new_reader_necessary_info 4 oneof:reader_alloc_result .business.shared_memory_proto.shared_memory_ident.RenderReaderNecessaryInfo
        already_exist 3 oneof:reader_alloc_result .business.shared_memory_proto.shared_memory_ident.RenderReaderNecessaryInfo
        error_message 6 oneof:reader_alloc_result string
    )"},
    {"proto_google_nimbo/business/shared_memory_proto/image_png_buffer_array_with_ident.proto", R"(
      file proto_google_nimbo/business/shared_memory_proto/image_png_buffer_array_with_ident.proto
      package business.shared_memory_proto.image_png_buffer_array_with_ident
      import proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.proto
      option optimize_for: CODE_SIZE
      message ImagePngBufferArrayWithIdent
        image_png_vec_result 7 repeated ImagePngBufferArrayWithIdent.ImagePngBufferWithIdentElement
        message ImagePngBufferWithIdentElement
          current_shared_memory_ident 3 required .business.shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent
          proto_image_png_buffer 4 oneof:image_png_response_either bytes
          error_message 5 oneof:image_png_response_either string
    )"},
    {"proto_google_nimbo/business/window_option/opengl_version.proto", R"(
      file proto_google_nimbo/business/window_option/opengl_version.proto
      package business.window_option.face_version_config
      option optimize_for: CODE_SIZE
      message FaceVersionConfig
        face_u_field_data 10 oneof:version_either_data FaceVersionConfig.OpenGLFaceUVersion
        face_b_field_data 11 oneof:version_either_data FaceVersionConfig.OpenGLFaceBVersion
        message OpenGLFaceUVersion
          version_major 8 required uint32 default=2
          version_minor 7 required uint32 default=1
          core_profile 2 required bool
          forward_compat 3 required bool
        message OpenGLFaceBVersion
          version_major 6 required uint32 default=3
          version_minor 5 required uint32 default=2
          core_profile 2 required bool default=true
          forward_compat 3 required bool default=true
    )"},
    {"proto_google_nimbo/web_socket/proto_client_info.proto", R"(
      file proto_google_nimbo/web_socket/proto_client_info.proto
      package web_socket.proto_client_info
      option optimize_for: CODE_SIZE
      message ProtoClientInfo
        client_type 1 required ProtoClientInfo.ProtoClientType
        client_id 2 required string
        enum ProtoClientType ZizudTencentLiveFaceCollector=0 VideoRenderWebpage=1 ElectronBrowserExt=2
    )"},
    {"proto_google_nimbo/web_socket/proto_server_info.proto", R"(
      file proto_google_nimbo/web_socket/proto_server_info.proto
      package web_socket.proto_server_info
      option optimize_for: CODE_SIZE
      message ProtoServerInfo
        server_type 1 required ProtoServerInfo.ProtoServerType default=RemoteDebugServer
        port_info 2 required ProtoServerInfo.ListeningPortInfo
        enum ProtoServerType CommandServerCenter=1 RemoteDebugServer=2
        message ListeningPortInfo
          static_listening_port 2 oneof:port_info uint32 default=4290
          dynamic_listening_port 3 oneof:port_info uint64
    )"},
    {"proto_google_nimbo/web_socket/proto_remote_info.proto", R"(
      file proto_google_nimbo/web_socket/proto_remote_info.proto
      package web_socket.proto_remote_info
      import proto_google_nimbo/web_socket/proto_server_info.proto
      option optimize_for: CODE_SIZE
      message ProtoRemoteInfo
        remote_type 1 required ProtoRemoteInfo.ProtoRemoteType
        port_info 2 required .web_socket.proto_server_info.ProtoServerInfo.ListeningPortInfo
        enum ProtoRemoteType ProcessBinaryRouter=1 CommandRemoteCenter=2
    )"},
    {"proto_google_nimbo/web_socket/proto_packet_data.proto", R"(
      file proto_google_nimbo/web_socket/proto_packet_data.proto
      package web_socket.proto_packet_data
      import proto_google_nimbo/web_socket/proto_client_info.proto
      import proto_google_nimbo/web_socket/proto_remote_info.proto
      import proto_google_nimbo/command/command_data_to_target.proto
      option optimize_for: CODE_SIZE
      message ProtoPacketData
        client_info 1 required .web_socket.proto_client_info.ProtoClientInfo
        remote_info 2 required .web_socket.proto_remote_info.ProtoRemoteInfo
        context_id 3 required string
        target_client_info 5 oneof:destination .web_socket.proto_client_info.ProtoClientInfo
        target_type_info 6 oneof:destination .web_socket.proto_client_info.ProtoClientInfo.ProtoClientType
        target_remote_info 7 oneof:destination .web_socket.proto_remote_info.ProtoRemoteInfo
        to_target_data 10 required .command.command_data_to_target.CommandDataToTarget
    )"},
    {"proto_google_nimbo/command/command_data_to_target.proto", R"(
      file proto_google_nimbo/command/command_data_to_target.proto
      package command.command_data_to_target
      import proto_google_nimbo/command/to_zizud/command_to_zizud.proto
      import proto_google_nimbo/command/to_render/command_to_render.proto
      import proto_google_nimbo/command/to_face_native/command_to_face_native.proto
      import proto_google_nimbo/command/to_face_render/command_to_face_render.proto
      import proto_google_nimbo/command/to_server/command_to_server.proto
      import proto_google_nimbo/command/to_electron_browser/command_to_electron_browser.proto
      import proto_google_nimbo/command/to_tencent_live/command_to_tencent_live.proto
      import proto_google_nimbo/command/to_tencent_render/command_to_tencent_render.proto
      import proto_google_nimbo/command/to_face_byte_native/command_to_face_byte_native.proto
      import proto_google_nimbo/web_socket/proto_server_info.proto
      import proto_google_nimbo/web_socket/proto_client_info.proto
      option optimize_for: CODE_SIZE
      message CommandDataToTarget
        to_zizud_request_data 10 oneof:to_target_data .command.to_zizud.command_to_zizud.CommandToZizudRequest
        to_zizud_response_data 11 oneof:to_target_data .command.to_zizud.command_to_zizud.CommandToZizudResponse
        to_render_request_data 20 oneof:to_target_data .command.to_render.command_to_render.CommandToRenderRequest
        to_render_response_data 21 oneof:to_target_data .command.to_render.command_to_render.CommandToRenderResponse
        to_face_native_request_data 40 oneof:to_target_data .command.to_face_native.command_to_face_native.CommandToFaceNativeRequest
        to_face_native_response_data 41 oneof:to_target_data .command.to_face_native.command_to_face_native.CommandToFaceNativeResponse
        to_face_render_request_data 50 oneof:to_target_data .command.to_face_render.command_to_face_render.CommandToFaceRenderRequest
        to_face_render_response_data 51 oneof:to_target_data .command.to_face_render.command_to_face_render.CommandToFaceRenderResponse
        to_server_request_data 30 oneof:to_target_data .command.to_server.command_to_server.CommandToServerRequest
        to_server_response_data 31 oneof:to_target_data .command.to_server.command_to_server.CommandToServerResponse
        to_electron_browser_request_data 60 oneof:to_target_data .command.to_electron_browser.command_to_electron_browser.CommandToElectronBrowserRequest
        to_electron_browser_response_data 61 oneof:to_target_data .command.to_electron_browser.command_to_electron_browser.CommandToElectronBrowserResponse
        to_tencent_live_request_data 70 oneof:to_target_data .command.to_tencent_live.command_to_tencent_live.CommandToTencentLiveRequest
        to_tencent_live_response_data 71 oneof:to_target_data .command.to_tencent_live.command_to_tencent_live.CommandToTencentLiveResponse
        to_tencent_render_request_data 75 oneof:to_target_data .command.to_tencent_render.command_to_tencent_render.CommandToTencentRenderRequest
        to_tencent_render_response_data 76 oneof:to_target_data .command.to_tencent_render.command_to_tencent_render.CommandToTencentRenderResponse
        to_face_byte_native_request_data 101 oneof:to_target_data .command.to_face_byte_native.command_to_face_byte_native.CommandToFaceByteNativeRequest
        to_face_byte_native_response_data 102 oneof:to_target_data .command.to_face_byte_native.command_to_face_byte_native.CommandToFaceByteNativeResponse
    )"},
    {"proto_google_nimbo/command/to_server/to_server_10_online.proto", R"(
      file proto_google_nimbo/command/to_server/to_server_10_online.proto
      package command.to_server.to_server_10_online
      import proto_google_nimbo/web_socket/proto_client_info.proto
      option optimize_for: CODE_SIZE
      message ToServer10OnlineRequest
      message ToServer10OnlineResponse
        online_device 10 repeated .web_socket.proto_client_info.ProtoClientInfo
    )"},
    {"proto_google_nimbo/command/to_server/command_to_server.proto", R"(
      file proto_google_nimbo/command/to_server/command_to_server.proto
      package command.to_server.command_to_server
      import proto_google_nimbo/command/to_server/to_server_10_online.proto
      option optimize_for: CODE_SIZE
      message CommandToServerRequest
        s_online_10_request 10 oneof:to_server_request .command.to_server.to_server_10_online.ToServer10OnlineRequest
      message CommandToServerResponse
        s_online_10_response 10 oneof:to_server_response .command.to_server.to_server_10_online.ToServer10OnlineResponse
    )"},
};

// Adds no set-up or state. It exists so that TEST_P has a suite to attach to and GetParam()
// returns one FileTable row.
class CoreBusinessTable : public testing::TestWithParam<FileTable> {};

// Runs once per row, so a difference in one schema file is reported under that file and does not
// stop the checks of the others.
TEST_P(CoreBusinessTable, MatchesTheRegisteredFile) {
  // The first argument selects the registered file, the second is the text its description has to
  // match.
  EXPECT_TRUE(matches_descriptor_table(GetParam().file, GetParam().table));
}

// ValuesIn takes all rows of kTables, so a new row becomes a test without further registration.
// GoogleTest needs the names from file_table_name to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Files, CoreBusinessTable, testing::ValuesIn(kTables), file_table_name);

// Reads a file of the source tree, with relative_path taken from the folder in NIMBO_SOURCE_DIR.
// The text is empty when the variable is unset or the file cannot be opened.
std::string tree_text(const std::string& relative_path) {
  const char* source_dir = std::getenv("NIMBO_SOURCE_DIR");
  // Has to come before the path is built, since a std::filesystem::path must not be constructed
  // from a null pointer.
  if (source_dir == nullptr) return {};
  std::ifstream in(std::filesystem::path(source_dir) / relative_path);
  // These iterators copy each character unchanged, including blanks and line ends, which formatted
  // reading with >> would skip. A stream that failed to open equals the end iterator at once and
  // yields an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build writes fresh stamps for the target it builds for; the other targets keep theirs.
TEST(BuildStampTable, HoldsEveryTargetsStampsAndTheBuildsOwn) {
  // This schema file is checked apart from kTables because two of its defaults change with the
  // build, so no fixed text could describe it.
  const auto* file = schema_file("proto_google_nimbo/business/auto_proto_build_info.proto");
  // An assertion rather than an expectation: the test has to end here when the file is not
  // registered, because the next line dereferences the pointer.
  ASSERT_NE(file, nullptr);
  // The description serves twice: the build's stamps are taken from it first, and later the same
  // text with the stamps masked is compared with the table.
  const std::string built = describe_schema_file(*file);
  // Group 1 is the line from the target name up to "default=", group 2 the stamp without its
  // quotes. A stamp is a date, a time with six fraction digits, a zone offset and four letters or
  // digits. Only fields of the x86_64 Linux target match, so the stamps of other targets are left
  // alone. The raw string needs the delimiter "re" because the pattern itself contains a closing
  // parenthesis followed by a quote.
  const std::regex own_stamp(
      R"re((_x86_64_unknown_linux_gnu \d+ required string default=)"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d{4}-[A-Za-z0-9]{4})")re");
  // Copies of the matched stamps, in the order of their fields.
  std::vector<std::string> stamps;
  // A default-constructed sregex_iterator marks the end. The iterator refers into built, which
  // therefore has to stay alive and unchanged during the loop.
  for (auto match = std::sregex_iterator(built.begin(), built.end(), own_stamp); match != std::sregex_iterator();
       ++match) {
    // Index 2 is the bare stamp; index 0 would be the whole match with field name and quotes, and
    // could not serve as the text to look for in the source file.
    stamps.push_back((*match)[2]);
  }
  // One stamp belongs to the proto_time_stamp field and one to the binary_time_stamp field of this
  // target. A stamp of another shape is not matched and lowers the count, and the full description
  // is then printed to show it.
  EXPECT_EQ(stamps.size(), 2u) << built;
  // The same schema file as it stands in the source tree, to be compared with the one compiled
  // into the library.
  const std::string tree = tree_text("proto-define/proto_google_nimbo/business/auto_proto_build_info.proto");
  // Each stamp is looked up on its own, so the message names the one that was carried over from
  // the tree.
  for (const std::string& stamp : stamps) {
    // npos means that the compiled-in stamp does not occur in the source file, as expected when
    // the build has written a new one.
    EXPECT_EQ(tree.find(stamp), std::string::npos) << stamp << " is the tree's stamp, not the build's";
  }
  // Each match is replaced by group 1 and a fixed marker, so a line ending in default= and a
  // quoted stamp ends in default=<stamp>, without quotes, whatever the build time. The rest is
  // compared literally: field numbers, labels and the stamps of the other targets have to equal
  // the table, and a new stamp for one of those targets in the schema has to be entered here as
  // well.
  EXPECT_TRUE(matches_table_text(std::regex_replace(built, own_stamp, "$1<stamp>"), R"(
    file proto_google_nimbo/business/auto_proto_build_info.proto
    package business.auto_proto_build_info
    option optimize_for: CODE_SIZE
    message AutoProtoBuildInfo
      proto_time_stamp_aarch64_apple_darwin 1 required string default="2023-08-29T18:52:20.993842+0800-wfVk"
      proto_time_stamp_x86_64_apple_darwin 2 required string default="2023-08-30T14:56:33.668966+0800-oP1e"
      proto_time_stamp_x86_64_pc_windows_gnu 3 required string default="2023-08-30T14:40:33.746611+0800-tkNI"
      proto_time_stamp_x86_64_pc_windows_msvc 7 required string default="2023-08-30T14:40:33.746611+0800-tkNI"
      proto_time_stamp_i686_pc_windows_gnu 4 required string default="2023-08-30T15:00:51.312419+0800-dXVS"
      proto_time_stamp_i686_pc_windows_msvc 8 required string default="2023-08-30T15:00:51.312419+0800-dXVS"
      proto_time_stamp_wasm32_unknown_unknown 5 required string default="2023-08-30T14:38:55.546204+0800-05rS"
      proto_time_stamp_x86_64_unknown_linux_gnu 18 required string default=<stamp>
      binary_time_stamp_aarch64_apple_darwin 11 required string default="2023-09-05T22:10:12.565318+0800-z1Pe"
      binary_time_stamp_x86_64_apple_darwin 12 required string default="2023-09-05T22:30:14.547442+0800-xXF8"
      binary_time_stamp_x86_64_pc_windows_gnu 13 required string default="2023-09-05T22:15:34.108441+0800-es8r"
      binary_time_stamp_x86_64_pc_windows_msvc 14 required string default="2023-09-05T22:15:34.108441+0800-es8r"
      binary_time_stamp_i686_pc_windows_gnu 15 required string default="2023-09-05T22:33:57.902560+0800-mvP0"
      binary_time_stamp_i686_pc_windows_msvc 16 required string default="2023-09-05T22:33:57.902560+0800-mvP0"
      binary_time_stamp_wasm32_unknown_unknown 17 required string default="2023-09-05T22:28:38.094915+0800-hmbK"
      binary_time_stamp_x86_64_unknown_linux_gnu 19 required string default=<stamp>
  )"));
}

}  // namespace

// Descriptor tables of the face-render, face-native, face-effect engine and browser-shell command
// folders, checked against the files the schema library registers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/schema_test_support.hpp"

namespace {

using nimbo_proto_test::FileTable;
using nimbo_proto_test::file_table_name;
using nimbo_proto_test::matches_descriptor_table;

// One row per schema file, with its registered name and the expected description. In the
// command_to_ files a request and its response sit in separate messages under the same field
// number, such as 13 for both sides of a_change_node. Numbers need to be unique only within one
// message, so sibling messages may both use 410. Some types are shared: ImageRequestData and
// ImageBindError are described in the row of to_face_native_16_change_bundle_item.proto and
// referred to by full name elsewhere, so moving or renaming them affects several rows. Default
// texts, Chinese ones included, are part of the expectation.
const FileTable kTables[] = {
    {"proto_google_nimbo/command/to_face_render/command_to_face_render.proto", R"(
      file proto_google_nimbo/command/to_face_render/command_to_face_render.proto
      package command.to_face_render.command_to_face_render
      import proto_google_nimbo/command/to_face_render/to_face_render_10_display_message.proto
      option optimize_for: CODE_SIZE
      message CommandToFaceRenderRequest
        a_display_message_10_request 10 oneof:to_face_render_request .command.to_face_render.to_face_render_10_display_message.ToFaceRender10DisplayMessageRequest
      message CommandToFaceRenderResponse
        a_display_message_10_response 10 oneof:to_face_render_response .command.to_face_render.to_face_render_10_display_message.ToFaceRender10DisplayMessageResponse
    )"},
    {"proto_google_nimbo/command/to_face_render/to_face_render_10_display_message.proto", R"(
      file proto_google_nimbo/command/to_face_render/to_face_render_10_display_message.proto
      package command.to_face_render.to_face_render_10_display_message
      option optimize_for: CODE_SIZE
      message ToFaceRender10DisplayMessageRequest
        display_message 1 required string
      message ToFaceRender10DisplayMessageResponse
        success_face_10_response 1 oneof:to_face_render_response_either_data_10 ToFaceRender10DisplayMessageResponse.ToFaceRender10DisplayMessageResponseSuccess
        failed_face_10_response 2 oneof:to_face_render_response_either_data_10 ToFaceRender10DisplayMessageResponse.ToFaceRender10DisplayMessageResponseFailed
        message ToFaceRender10DisplayMessageResponseSuccess
        message ToFaceRender10DisplayMessageResponseFailed
          debug_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_native/command_to_face_native.proto", R"(
      file proto_google_nimbo/command/to_face_native/command_to_face_native.proto
      package command.to_face_native.command_to_face_native
      import proto_google_nimbo/command/to_face_native/to_face_native_10_get_version.proto
      import proto_google_nimbo/command/to_face_native/to_face_native_11_debug_message.proto
      import proto_google_nimbo/command/to_face_native/to_face_native_12_set_rotation_matrix.proto
      import proto_google_nimbo/command/to_face_native/to_face_native_13_enable_item_bundle.proto
      import proto_google_nimbo/command/to_face_native/to_face_native_14_face_native_manager_alloc.proto
      import proto_google_nimbo/command/to_face_native/to_face_native_15_state_of_bundle_item.proto
      import proto_google_nimbo/command/to_face_native/to_face_native_16_change_bundle_item.proto
      import proto_google_nimbo/command/to_face_native/to_face_native_17_enable_face_ability.proto
      import proto_google_nimbo/command/to_face_native/to_face_native_18_change_bundle_category.proto
      option optimize_for: CODE_SIZE
      message CommandToFaceNativeRequest
        a_get_version_10_request 10 oneof:to_face_native_request .command.to_face_native.to_face_native_10_get_version.ToFaceNative10GetVersionRequest
        a_debug_message_11_request 11 oneof:to_face_native_request .command.to_face_native.to_face_native_11_debug_message.ToFaceNative11DebugMessageRequest
        a_set_rotation_matrix_12_request 12 oneof:to_face_native_request .command.to_face_native.to_face_native_12_set_rotation_matrix.ToFaceNative12SetRotationMatrixRequest
        a_enable_item_bundle_13_request 13 oneof:to_face_native_request .command.to_face_native.to_face_native_13_enable_item_bundle.ToFaceNative13EnableItemBundleRequest
        a_face_native_manager_alloc_14_request 14 oneof:to_face_native_request .command.to_face_native.to_face_native_14_face_native_manager_alloc.ToFaceNative14FaceNativeManagerAllocRequest
        a_state_of_bundle_item_15_request 15 oneof:to_face_native_request .command.to_face_native.to_face_native_15_state_of_bundle_item.ToFaceNative15StateOfBundleItemRequest
        a_change_bundle_item_16_request 16 oneof:to_face_native_request .command.to_face_native.to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest
        a_enable_face_ability_17_request 17 oneof:to_face_native_request .command.to_face_native.to_face_native_17_enable_face_ability.ToFaceNative17EnableFaceAbilityRequest
        a_change_bundle_category_18_request 18 oneof:to_face_native_request .command.to_face_native.to_face_native_18_change_bundle_category.ToFaceNative18ChangeBundleCategoryRequest
      message CommandToFaceNativeResponse
        a_get_version_10_response 10 oneof:to_face_native_response .command.to_face_native.to_face_native_10_get_version.ToFaceNative10GetVersionResponse
        a_debug_message_11_response 11 oneof:to_face_native_response .command.to_face_native.to_face_native_11_debug_message.ToFaceNative11DebugMessageResponse
        a_set_rotation_matrix_12_response 12 oneof:to_face_native_response .command.to_face_native.to_face_native_12_set_rotation_matrix.ToFaceNative12SetRotationMatrixResponse
        a_enable_item_bundle_13_response 13 oneof:to_face_native_response .command.to_face_native.to_face_native_13_enable_item_bundle.ToFaceNative13EnableItemBundleResponse
        a_face_native_manager_alloc_14_response 14 oneof:to_face_native_response .command.to_face_native.to_face_native_14_face_native_manager_alloc.ToFaceNative14FaceNativeManagerAllocResponse
        a_state_of_bundle_item_15_response 15 oneof:to_face_native_response .command.to_face_native.to_face_native_15_state_of_bundle_item.ToFaceNative15StateOfBundleItemResponse
        a_change_bundle_item_16_response 16 oneof:to_face_native_response .command.to_face_native.to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemResponse
        a_enable_face_ability_17_response 17 oneof:to_face_native_response .command.to_face_native.to_face_native_17_enable_face_ability.ToFaceNative17EnableFaceAbilityResponse
        a_change_bundle_category_18_response 18 oneof:to_face_native_response .command.to_face_native.to_face_native_18_change_bundle_category.ToFaceNative18ChangeBundleCategoryResponse
    )"},
    {"proto_google_nimbo/command/to_face_native/to_face_native_10_get_version.proto", R"(
      file proto_google_nimbo/command/to_face_native/to_face_native_10_get_version.proto
      package command.to_face_native.to_face_native_10_get_version
      option optimize_for: CODE_SIZE
      message ToFaceNative10GetVersionRequest
        face_manager_pointer 1 required uint64
      message ToFaceNative10GetVersionResponse
        success_face_native_10_response 1 oneof:to_face_native_response_either_data_10 ToFaceNative10GetVersionResponse.ToFaceNative10GetVersionResponseSuccess
        failed_face_native_10_response 2 oneof:to_face_native_response_either_data_10 ToFaceNative10GetVersionResponse.ToFaceNative10GetVersionResponseFailed
        message ToFaceNative10GetVersionResponseSuccess
          version_string 1 required string
        message ToFaceNative10GetVersionResponseFailed
          debug_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_native/to_face_native_11_debug_message.proto", R"(
      file proto_google_nimbo/command/to_face_native/to_face_native_11_debug_message.proto
      package command.to_face_native.to_face_native_11_debug_message
      option optimize_for: CODE_SIZE
      message ToFaceNative11DebugMessageRequest
        some_message 2 required string
      message ToFaceNative11DebugMessageResponse
        success_face_native_11_response 1 oneof:to_face_native_response_either_data_11 ToFaceNative11DebugMessageResponse.ToFaceNative11DebugMessageResponseSuccess
        failed_face_native_11_response 2 oneof:to_face_native_response_either_data_11 ToFaceNative11DebugMessageResponse.ToFaceNative11DebugMessageResponseFailed
        message ToFaceNative11DebugMessageResponseSuccess
          extended_message 1 required string
        message ToFaceNative11DebugMessageResponseFailed
          error_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_native/to_face_native_12_set_rotation_matrix.proto", R"(
      file proto_google_nimbo/command/to_face_native/to_face_native_12_set_rotation_matrix.proto
      package command.to_face_native.to_face_native_12_set_rotation_matrix
      option optimize_for: CODE_SIZE
      message ToFaceNative12SetRotationMatrixRequest
        input_camera_rotation_matrix 2 oneof:rotation_parameter ToFaceNative12SetRotationMatrixRequest.RotationTypeEnum default=CounterClockwiseRotate180Degree
        output_rotation_matrix 3 oneof:rotation_parameter ToFaceNative12SetRotationMatrixRequest.RotationTypeEnum default=CounterClockwiseRotate000DegreeFlipHorizontal
        face_manager_pointer 4 required uint64
        enum RotationTypeEnum CounterClockwiseRotate000Degree=0 CounterClockwiseRotate090Degree=1 CounterClockwiseRotate180Degree=2 CounterClockwiseRotate270Degree=3 CounterClockwiseRotate000DegreeFlipVertical=4 CounterClockwiseRotate000DegreeFlipHorizontal=5 CounterClockwiseRotate090DegreeFlipVertical=6 CounterClockwiseRotate090DegreeFlipHorizontal=7
      message ToFaceNative12SetRotationMatrixResponse
        success_face_native_12_response 1 oneof:to_face_native_response_either_data_12 ToFaceNative12SetRotationMatrixResponse.ToFaceNative12SetRotationMatrixResponseSuccess
        failed_face_native_12_response 2 oneof:to_face_native_response_either_data_12 ToFaceNative12SetRotationMatrixResponse.ToFaceNative12SetRotationMatrixResponseFailed
        message ToFaceNative12SetRotationMatrixResponseSuccess
        message ToFaceNative12SetRotationMatrixResponseFailed
          error_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_native/to_face_native_13_enable_item_bundle.proto", R"(
      file proto_google_nimbo/command/to_face_native/to_face_native_13_enable_item_bundle.proto
      package command.to_face_native.to_face_native_13_enable_item_bundle
      option optimize_for: CODE_SIZE
      message ToFaceNative13EnableItemBundleRequest
        face_manager_pointer 5 required uint64
        item_name 1 required string
        enabled 2 required bool
      message ToFaceNative13EnableItemBundleResponse
        success_face_native_13_response 1 oneof:to_face_native_response_either_data_13 ToFaceNative13EnableItemBundleResponse.ToFaceNative13EnableItemBundleResponseSuccess
        failed_face_native_13_response 2 oneof:to_face_native_response_either_data_13 ToFaceNative13EnableItemBundleResponse.ToFaceNative13EnableItemBundleResponseFailed
        message ToFaceNative13EnableItemBundleResponseSuccess
        message ToFaceNative13EnableItemBundleResponseFailed
          error_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_native/to_face_native_14_face_native_manager_alloc.proto", R"(
      file proto_google_nimbo/command/to_face_native/to_face_native_14_face_native_manager_alloc.proto
      package command.to_face_native.to_face_native_14_face_native_manager_alloc
      import proto_google_nimbo/business/parameter_launching/service_parameter.proto
      import proto_google_nimbo/business/window_option/opengl_version.proto
      option optimize_for: CODE_SIZE
      message ToFaceNative14FaceNativeManagerAllocRequest
        face_log_level 3 required .business.parameter_launching.service_parameter.ServiceParameterRequest.LogLevelMessage.LogLevelEnum default=Warn
        open_field_version 7 optional .business.window_option.face_version_config.FaceVersionConfig
      message ToFaceNative14FaceNativeManagerAllocResponse
        success_face_native_14_response 1 oneof:to_face_native_response_either_data_14 ToFaceNative14FaceNativeManagerAllocResponse.ToFaceNative14FaceNativeManagerAllocResponseSuccess
        failed_face_native_14_response 2 oneof:to_face_native_response_either_data_14 ToFaceNative14FaceNativeManagerAllocResponse.ToFaceNative14FaceNativeManagerAllocResponseFailed
        message ToFaceNative14FaceNativeManagerAllocResponseSuccess
          face_manager_pointer 1 required uint64
        message ToFaceNative14FaceNativeManagerAllocResponseFailed
          error_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_native/to_face_native_15_state_of_bundle_item.proto", R"(
      file proto_google_nimbo/command/to_face_native/to_face_native_15_state_of_bundle_item.proto
      package command.to_face_native.to_face_native_15_state_of_bundle_item
      import proto_google_nimbo/business/parameter_launching/service_parameter.proto
      option optimize_for: CODE_SIZE
      message ToFaceNative15StateOfBundleItemRequest
        face_manager_pointer 1 required uint64
      message ToFaceNative15StateOfBundleItemResponse
        success_face_native_15_response 1 oneof:to_face_native_response_either_data_15 ToFaceNative15StateOfBundleItemResponse.ToFaceNative15StateOfBundleItemResponseSuccess
        failed_face_native_15_response 2 oneof:to_face_native_response_either_data_15 ToFaceNative15StateOfBundleItemResponse.ToFaceNative15StateOfBundleItemResponseFailed
        message ToFaceNative15StateOfBundleItemResponseSuccess
          item_state_list 2 repeated ToFaceNative15StateOfBundleItemResponse.ToFaceNative15StateOfBundleItemResponseSuccess.BundleItemState
          enabled_address_list_field 4 required ToFaceNative15StateOfBundleItemResponse.ToFaceNative15StateOfBundleItemResponseSuccess.EnabledItemAddressList
          message EnabledItemAddressList
            enabled_item_address 3 repeated uint32
          message BundleItemState
            item_name 2 required string
            item_address 3 required uint32
            enabled 4 required bool
            bind_point 5 repeated string
        message ToFaceNative15StateOfBundleItemResponseFailed
          error_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_native/to_face_native_16_change_bundle_item.proto", R"(
      file proto_google_nimbo/command/to_face_native/to_face_native_16_change_bundle_item.proto
      package command.to_face_native.to_face_native_16_change_bundle_item
      import proto_google_nimbo/business/parameter_launching/service_parameter.proto
      option optimize_for: CODE_SIZE
      message ToFaceNative16ChangeBundleItemRequest
        face_manager_pointer 1 required uint64
        bundle_name 3 required string default="bg_segment.bundle"
        binding_point_name 4 required string default="tex_bg_seg"
        create_info_field 5 optional ToFaceNative16ChangeBundleItemRequest.CreateBindPointInfo
        message CreateBindPointInfo
          binding_align_type 5 required string default="bg_align_type"
          binding_align_type_value 6 required double default=1
          image_request_data_u 2 required ToFaceNative16ChangeBundleItemRequest.CreateBindPointInfo.ImageRequestData
          message ImageRawData
            width 1 required uint32
            height 2 required uint32
            img_buffer_rgba 3 required bytes
          message ImageRemoteData
            image_url 2 required string
            retry_count 3 required uint32 default=4
          message ImageSizeOption
            max_image_width_or_height 10 required uint32 default=6144
            resize_width_or_height 11 required uint32 default=4096
          message ImageRequestData
            img_raw_field_data 2 oneof:create_data ToFaceNative16ChangeBundleItemRequest.CreateBindPointInfo.ImageRawData
            img_url 3 oneof:create_data string
            file_system_path 4 oneof:create_data string
            image_remote_field_data 5 oneof:create_data ToFaceNative16ChangeBundleItemRequest.CreateBindPointInfo.ImageRemoteData
            image_data_size_option 10 optional ToFaceNative16ChangeBundleItemRequest.CreateBindPointInfo.ImageSizeOption
      message ToFaceNative16ChangeBundleItemResponse
        success_face_native_16_response 1 oneof:to_face_native_response_either_data_16 ToFaceNative16ChangeBundleItemResponse.ToFaceNative16ChangeBundleItemResponseSuccess
        failed_face_native_16_response 2 oneof:to_face_native_response_either_data_16 ToFaceNative16ChangeBundleItemResponse.ToFaceNative16ChangeBundleItemResponseFailed
        message ToFaceNative16ChangeBundleItemResponseSuccess
        message ToFaceNative16ChangeBundleItemResponseFailed
          error_message 1 required string
          image_error_code 2 optional ToFaceNative16ChangeBundleItemResponse.ToFaceNative16ChangeBundleItemResponseFailed.ImageBindError
          enum ImageBindError OtherError=-10 SizeLimited=-11 DecodeError=-12 StreamError=-13 NetworkError=-14 SizeNotMatch=-15 UnknownFormat=-16
    )"},
    {"proto_google_nimbo/command/to_face_native/to_face_native_17_enable_face_ability.proto", R"(
      file proto_google_nimbo/command/to_face_native/to_face_native_17_enable_face_ability.proto
      package command.to_face_native.to_face_native_17_enable_face_ability
      import proto_google_nimbo/business/parameter_launching/service_parameter.proto
      import proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.proto
      option optimize_for: CODE_SIZE
      message ToFaceNative17EnableFaceAbilityRequest
        face_manager_pointer 1 required uint64
        enabled_engine_pointer_info 15 required ToFaceNative17EnableFaceAbilityRequest.ProcessEnabledInfo
        message ProcessEnabledInfo
          engine_pointer_zizud 11 oneof:engine_pointer_either_data uint64
          engine_pointer_tencent 12 oneof:engine_pointer_either_data uint64
          enabled_ident 3 optional .business.shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent
          white_pixel_bound 15 optional bool
      message ToFaceNative17EnableFaceAbilityResponse
        success_face_native_17_response 1 oneof:to_face_native_response_either_data_17 ToFaceNative17EnableFaceAbilityResponse.ToFaceNative17EnableFaceAbilityResponseSuccess
        failed_face_native_17_response 2 oneof:to_face_native_response_either_data_17 ToFaceNative17EnableFaceAbilityResponse.ToFaceNative17EnableFaceAbilityResponseFailed
        message ToFaceNative17EnableFaceAbilityResponseSuccess
          enabled_ident 3 optional .business.shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent
        message ToFaceNative17EnableFaceAbilityResponseFailed
          error_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_native/to_face_native_18_change_bundle_category.proto", R"(
      file proto_google_nimbo/command/to_face_native/to_face_native_18_change_bundle_category.proto
      package command.to_face_native.to_face_native_18_change_bundle_category
      import proto_google_nimbo/business/parameter_launching/service_parameter.proto
      import proto_google_nimbo/command/to_face_native/to_face_native_16_change_bundle_item.proto
      option optimize_for: CODE_SIZE
      message ToFaceNative18ChangeBundleCategoryRequest
        face_manager_pointer 1 required uint64
        bundle_item_data 2 required ToFaceNative18ChangeBundleCategoryRequest.BundleItemFaceInfo
        create_info_field 5 optional ToFaceNative18ChangeBundleCategoryRequest.CreateCategoryBindPointInfo
        message BundleItemFaceInfo
          custom_seg_data 101 oneof:bundle_item_either_data ToFaceNative18ChangeBundleCategoryRequest.BundleItemFaceInfo.CustomSeg
          message CustomSeg
            bundle_name 3 required string default="bg_segment.bundle"
            binding_point_name 4 required string default="tex_bg_seg"
            custom_data_parameter 7 optional ToFaceNative18ChangeBundleCategoryRequest.BundleItemFaceInfo.CustomSeg.CustomSegParameter
            message CustomSegParameter
              binding_align_type 5 required string default="bg_align_type"
              binding_align_type_value 6 required double default=1
        message CreateCategoryBindPointInfo
          image_request_data_u 2 required .command.to_face_native.to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest.CreateBindPointInfo.ImageRequestData
      message ToFaceNative18ChangeBundleCategoryResponse
        success_face_native_18_response 1 oneof:to_face_native_response_either_data_18 ToFaceNative18ChangeBundleCategoryResponse.ToFaceNative18ChangeBundleCategoryResponseSuccess
        failed_face_native_18_response 2 oneof:to_face_native_response_either_data_18 ToFaceNative18ChangeBundleCategoryResponse.ToFaceNative18ChangeBundleCategoryResponseFailed
        message ToFaceNative18ChangeBundleCategoryResponseSuccess
        message ToFaceNative18ChangeBundleCategoryResponseFailed
          error_message 1 required string
          image_error_code 2 optional .command.to_face_native.to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemResponse.ToFaceNative16ChangeBundleItemResponseFailed.ImageBindError
    )"},
    {"proto_google_nimbo/command/to_face_byte_native/command_to_face_byte_native.proto", R"(
      file proto_google_nimbo/command/to_face_byte_native/command_to_face_byte_native.proto
      package command.to_face_byte_native.command_to_face_byte_native
      import proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_11_create_pointer.proto
      import proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_12_initialization.proto
      import proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_13_change_node.proto
      import proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_14_enable_face_fx.proto
      import proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_15_change_color_filter.proto
      option optimize_for: CODE_SIZE
      message CommandToFaceByteNativeRequest
        a_create_pointer_11_request 11 oneof:to_face_byte_native_request .command.to_face_byte_native.to_face_byte_native_11_create_pointer.ToFaceByteNative11CreatePointerRequest
        a_initialization_12_request 12 oneof:to_face_byte_native_request .command.to_face_byte_native.to_face_byte_native_12_initialization.ToFaceByteNative12InitializationRequest
        a_change_node_13_request 13 oneof:to_face_byte_native_request .command.to_face_byte_native.to_face_byte_native_13_change_node.ToFaceByteNative13ChangeNodeRequest
        a_enable_face_fx_14_request 14 oneof:to_face_byte_native_request .command.to_face_byte_native.to_face_byte_native_14_enable_face_fx.ToFaceByteNative14EnableFaceFxRequest
        a_change_color_filter_15_request 15 oneof:to_face_byte_native_request .command.to_face_byte_native.to_face_byte_native_15_change_color_filter.ToFaceByteNative15ChangeColorFilterRequest
        reserved 10
      message CommandToFaceByteNativeResponse
        a_create_pointer_11_response 11 oneof:to_face_byte_native_response .command.to_face_byte_native.to_face_byte_native_11_create_pointer.ToFaceByteNative11CreatePointerResponse
        a_initialization_12_response 12 oneof:to_face_byte_native_response .command.to_face_byte_native.to_face_byte_native_12_initialization.ToFaceByteNative12InitializationResponse
        a_change_node_13_response 13 oneof:to_face_byte_native_response .command.to_face_byte_native.to_face_byte_native_13_change_node.ToFaceByteNative13ChangeNodeResponse
        a_enable_face_fx_14_response 14 oneof:to_face_byte_native_response .command.to_face_byte_native.to_face_byte_native_14_enable_face_fx.ToFaceByteNative14EnableFaceFxResponse
        a_change_color_filter_15_response 15 oneof:to_face_byte_native_response .command.to_face_byte_native.to_face_byte_native_15_change_color_filter.ToFaceByteNative15ChangeColorFilterResponse
        reserved 10
    )"},
    {"proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_11_create_pointer.proto", R"(
      file proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_11_create_pointer.proto
      package command.to_face_byte_native.to_face_byte_native_11_create_pointer
      option optimize_for: CODE_SIZE
      message ToFaceByteNative11CreatePointerRequest
        enable_b_face_log 1 optional bool
      message ToFaceByteNative11CreatePointerResponse
        success_face_byte_native_11_response 1 oneof:to_face_byte_native_response_either_data_11 ToFaceByteNative11CreatePointerResponse.ToFaceByteNative11CreatePointerResponseSuccess
        failed_face_byte_native_11_response 2 oneof:to_face_byte_native_response_either_data_11 ToFaceByteNative11CreatePointerResponse.ToFaceByteNative11CreatePointerResponseFailed
        message ToFaceByteNative11CreatePointerResponseSuccess
          face_byte_pointer 1 required uint64
        message ToFaceByteNative11CreatePointerResponseFailed
          debug_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_12_initialization.proto", R"(
      file proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_12_initialization.proto
      package command.to_face_byte_native.to_face_byte_native_12_initialization
      import proto_google_nimbo/business/window_option/opengl_version.proto
      option optimize_for: CODE_SIZE
      message ToFaceByteNative12InitializationRequest
        face_byte_pointer 1 required uint64
        open_field_version 3 optional .business.window_option.face_version_config.FaceVersionConfig
        reserved 5-7
      message ToFaceByteNative12InitializationResponse
        success_face_byte_native_12_response 1 oneof:to_face_byte_native_response_either_data_12 ToFaceByteNative12InitializationResponse.ToFaceByteNative12InitializationResponseSuccess
        failed_face_byte_native_12_response 2 oneof:to_face_byte_native_response_either_data_12 ToFaceByteNative12InitializationResponse.ToFaceByteNative12InitializationResponseFailed
        message ToFaceByteNative12InitializationResponseSuccess
        message ToFaceByteNative12InitializationResponseFailed
          debug_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_13_change_node.proto", R"(
      file proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_13_change_node.proto
      package command.to_face_byte_native.to_face_byte_native_13_change_node
      import proto_google_nimbo/command/to_face_native/to_face_native_16_change_bundle_item.proto
      option optimize_for: CODE_SIZE
      message ToFaceByteNative13ChangeNodeRequest
        face_byte_pointer 1 required uint64
        add_node_data_config 20 oneof:control_node_either_data ToFaceByteNative13ChangeNodeRequest.NodeVecAdd
        change_node_data_config 21 oneof:control_node_either_data ToFaceByteNative13ChangeNodeRequest.NodeVecChange
        remove_node_data_config 22 oneof:control_node_either_data ToFaceByteNative13ChangeNodeRequest.NodeVecRemove
        change_value_node_data_config 23 oneof:control_node_either_data ToFaceByteNative13ChangeNodeRequest.NodeVecValueChange
        message NodeAddRemoveMessage
          back_ground_data_add_remove 10 oneof:node_add_remove_either_data ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BackGroundAddRemove
          beauty_face_data_add_remove 11 oneof:node_add_remove_either_data ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyFaceAddRemove
          beauty_shape_data_add_remove 12 oneof:node_add_remove_either_data ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyShapeAddRemove
          beauty_palette_color_data_add_remove 14 oneof:node_add_remove_either_data ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyPaletteColorAddRemove
          beauty_palette_light_data_add_remove 15 oneof:node_add_remove_either_data ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyPaletteLightAddRemove
          beauty_palette_contrast_data_add_remove 16 oneof:node_add_remove_either_data ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyPaletteContrastAddRemove
          message BackGroundAddRemove
            model_path 1 required string default="StickerResource.bundle/stickers/matting_bg"
          message BeautyFaceAddRemove
            beauty_face_model_path_rand_0 5 required string default="ComposeMakeup.bundle/ComposeMakeup/beauty_Android_lite"
            beauty_face_model_path_rand_1 6 required string default="ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_lite"
            path_chosen_0 7 required bool default=true
          message BeautyShapeAddRemove
            beauty_shape_model_path 3 required string default="ComposeMakeup.bundle/ComposeMakeup/reshape_lite"
          message BeautyPaletteColorAddRemove
            beauty_palette_color_model_path 10 required string default="ComposeMakeup.bundle/ComposeMakeup/palette/color"
          message BeautyPaletteLightAddRemove
            beauty_palette_light_model_path 10 required string default="ComposeMakeup.bundle/ComposeMakeup/palette/light"
          message BeautyPaletteContrastAddRemove
            beauty_palette_contrast_model_path 10 required string default="ComposeMakeup.bundle/ComposeMakeup/palette/contrast"
        message NodeConfigMessage
          back_ground_data_config 10 oneof:node_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeConfigMessage.BackGroundConfig
          message BackGroundConfig
            image_buffer_key 2 required string default="BCCustomBackground"
            image_request_data_b 3 optional .command.to_face_native.to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest.CreateBindPointInfo.ImageRequestData
        message NodeValueConfigMessage
          node_field_child_msg 5 required ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.NodeValueConfigChildMessage
          child_node_target_value 6 required double default=0.8
          message BeautyFaceConfig
            node_beauty_face_path_data 2 required ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyFaceAddRemove
            face_field_child_data 9 required ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyFaceConfig.BeautyFaceChildMessage
            message BeautyFaceChildMessage
              config_beauty_smooth_10_data 10 oneof:beauty_face_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyFaceConfig.BeautyFaceChildMessage.BeautySmooth10Config
              config_beauty_whiten_11_data 11 oneof:beauty_face_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyFaceConfig.BeautyFaceChildMessage.BeautyWhiten11Config
              config_beauty_sharp_12_data 12 oneof:beauty_face_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyFaceConfig.BeautyFaceChildMessage.BeautySharp12Config
              config_beauty_clearing_13_data 13 oneof:beauty_face_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyFaceConfig.BeautyFaceChildMessage.BeautyClearing13Config
              message BeautySmooth10Config
                smooth_key 1 required string default="smooth"
                chinese_face_10_name 210 required string default="平滑"
              message BeautyWhiten11Config
                whiten_key 3 required string default="whiten"
                chinese_face_11_name 211 required string default="白皙"
              message BeautySharp12Config
                sharp_key 3 required string default="sharp"
                chinese_face_12_name 212 required string default="锐利"
              message BeautyClearing13Config
                clearing_key 3 required string default="clear"
                chinese_face_13_name 213 required string default="清晰"
          message BeautyLiteShapeConfig
            node_beauty_shape_path_data 2 required ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyShapeAddRemove
            shape_field_child_data 5 required ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyLiteShapeConfig.BeautyShapeChildMessage
            message BeautyShapeChildMessage
              config_shape_lite_10_data 10 oneof:beauty_lite_shape_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyLiteShapeConfig.BeautyShapeChildMessage.ShapeFace10Config
              config_shape_lite_20_data 20 oneof:beauty_lite_shape_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyLiteShapeConfig.BeautyShapeChildMessage.ShapeFace20Config
              message ShapeFace10Config
                face_shape_10_key 1 required string default="Internal_Deform_Overall"
                chinese_shape_10_name 310 required string default="瘦脸"
              message ShapeFace20Config
                face_shape_20_key 1 required string default="Internal_Deform_Eye"
                chinese_shape_20_name 320 required string default="大眼"
          message BeautyPaletteColorConfig
            node_beauty_palette_color_path_data 2 required ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyPaletteColorAddRemove
            palette_color_field_child_data 9 required ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteColorConfig.BeautyPaletteColorChildMessage
            message BeautyPaletteColorChildMessage
              config_palette_color_10_data 10 oneof:beauty_palette_color_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteColorConfig.BeautyPaletteColorChildMessage.PaletteColorBeauty10Config
              config_palette_color_11_data 11 oneof:beauty_palette_color_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteColorConfig.BeautyPaletteColorChildMessage.PaletteColorBeauty11Config
              message PaletteColorBeauty10Config
                palette_color_10_key 1 required string default="Intensity_Temperature"
                chinese_palette_color_10_name 410 required string default="色温"
              message PaletteColorBeauty11Config
                palette_color_11_key 2 required string default="Intensity_Saturation"
                chinese_palette_color_11_name 410 required string default="饱和"
          message BeautyPaletteLightConfig
            node_beauty_palette_light_path_data 2 required ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyPaletteLightAddRemove
            palette_light_field_child_data 9 required ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteLightConfig.BeautyPaletteLightChildMessage
            message BeautyPaletteLightChildMessage
              config_palette_light_10_data 10 oneof:beauty_palette_light_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteLightConfig.BeautyPaletteLightChildMessage.PaletteLightBeauty10Config
              config_palette_light_11_data 11 oneof:beauty_palette_light_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteLightConfig.BeautyPaletteLightChildMessage.PaletteLightBeauty11Config
              message PaletteLightBeauty10Config
                palette_light_10_key 2 required string default="Intensity_Hue"
                chinese_palette_light_10_name 410 required string default="色相"
              message PaletteLightBeauty11Config
                palette_light_11_key 2 required string default="Intensity_Light"
                chinese_palette_light_11_name 410 required string default="亮度"
          message BeautyPaletteContrastConfig
            node_beauty_palette_contrast_path_data 2 required ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage.BeautyPaletteContrastAddRemove
            palette_contrast_field_child_data 9 required ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteContrastConfig.BeautyPaletteContrastChildMessage
            message BeautyPaletteContrastChildMessage
              config_palette_contrast_10_data 10 oneof:beauty_palette_contrast_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteContrastConfig.BeautyPaletteContrastChildMessage.PaletteContrastBeauty10Config
              message PaletteContrastBeauty10Config
                palette_contrast_10_key 2 required string default="Intensity_Contrast"
                chinese_palette_contrast_10_name 410 required string default="对比"
          message NodeValueConfigChildMessage
            beauty_face_data_field_config 11 oneof:node_value_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyFaceConfig
            beauty_shape_lite_data_field_config 12 oneof:node_value_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyLiteShapeConfig
            beauty_palette_color_data_field_config 13 oneof:node_value_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteColorConfig
            beauty_palette_light_data_field_config 14 oneof:node_value_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteLightConfig
            beauty_palette_contrast_data_field_config 15 oneof:node_value_config_either_data ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage.BeautyPaletteContrastConfig
        message NodeVecAdd
          node_add_vec 10 repeated ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage
        message NodeVecRemove
          node_remove_vec 11 repeated ToFaceByteNative13ChangeNodeRequest.NodeAddRemoveMessage
        message NodeVecChange
          node_change_vec 12 repeated ToFaceByteNative13ChangeNodeRequest.NodeConfigMessage
        message NodeVecValueChange
          node_value_change_vec 13 repeated ToFaceByteNative13ChangeNodeRequest.NodeValueConfigMessage
      message ToFaceByteNative13ChangeNodeResponse
        success_face_byte_native_13_response 1 oneof:to_face_byte_native_response_either_data_13 ToFaceByteNative13ChangeNodeResponse.ToFaceByteNative13ChangeNodeResponseSuccess
        failed_face_byte_native_13_response 2 oneof:to_face_byte_native_response_either_data_13 ToFaceByteNative13ChangeNodeResponse.ToFaceByteNative13ChangeNodeResponseFailed
        message ToFaceByteNative13ChangeNodeResponseSuccess
        message ToFaceByteNative13ChangeNodeResponseFailed
          debug_message 1 required string
          image_error_code 2 optional .command.to_face_native.to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemResponse.ToFaceNative16ChangeBundleItemResponseFailed.ImageBindError
    )"},
    {"proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_14_enable_face_fx.proto", R"(
      file proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_14_enable_face_fx.proto
      package command.to_face_byte_native.to_face_byte_native_14_enable_face_fx
      import proto_google_nimbo/command/to_face_native/to_face_native_17_enable_face_ability.proto
      import proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.proto
      option optimize_for: CODE_SIZE
      message ToFaceByteNative14EnableFaceFxRequest
        face_byte_pointer 1 required uint64
        enabled_engine_pointer_info 15 required .command.to_face_native.to_face_native_17_enable_face_ability.ToFaceNative17EnableFaceAbilityRequest.ProcessEnabledInfo
      message ToFaceByteNative14EnableFaceFxResponse
        success_face_byte_native_14_response 1 oneof:to_face_byte_native_response_either_data_14 ToFaceByteNative14EnableFaceFxResponse.ToFaceByteNative14EnableFaceFxResponseSuccess
        failed_face_byte_native_14_response 2 oneof:to_face_byte_native_response_either_data_14 ToFaceByteNative14EnableFaceFxResponse.ToFaceByteNative14EnableFaceFxResponseFailed
        message ToFaceByteNative14EnableFaceFxResponseSuccess
          enabled_ident 3 optional .business.shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent
        message ToFaceByteNative14EnableFaceFxResponseFailed
          debug_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_15_change_color_filter.proto", R"(
      file proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_15_change_color_filter.proto
      package command.to_face_byte_native.to_face_byte_native_15_change_color_filter
      option optimize_for: CODE_SIZE
      message ToFaceByteNative15ChangeColorFilterRequest
        face_byte_pointer 1 required uint64
        add_remove_filter_field_20_data 20 oneof:control_filter_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage
        value_filter_field_21_data 21 oneof:control_filter_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterValueConfigMessage
        message ColorFilterAddRemoveMessage
          filter_root_directory_path 4 required string default="FilterResource.bundle/Filter"
          filter_color_00_field_data 10 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild00Class
          filter_color_01_field_data 11 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild01Class
          filter_color_02_field_data 12 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild02Class
          filter_color_03_field_data 13 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild03Class
          filter_color_04_field_data 14 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild04Class
          filter_color_05_field_data 15 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild05Class
          filter_color_06_field_data 16 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild06Class
          filter_color_07_field_data 17 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild07Class
          filter_color_08_field_data 18 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild08Class
          filter_color_09_field_data 19 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild09Class
          filter_color_10_field_data 20 oneof:color_filter_add_remove_either_data ToFaceByteNative15ChangeColorFilterRequest.ColorFilterAddRemoveMessage.FilterChild10Class
          message FilterChild00Class
            filter_child_path_00_name 2 required string default="Filter_01_38"
            filter_chinese_00_name_0 3 required string default="柔白"
          message FilterChild01Class
            filter_child_path_01_name 2 required string default="Filter_03_20"
            filter_chinese_01_name_0 3 required string default="氧气"
          message FilterChild02Class
            filter_child_path_02_name 2 required string default="Filter_04_12"
            filter_chinese_02_name_0 3 required string default="桔梗"
          message FilterChild03Class
            filter_child_path_03_name 2 required string default="Filter_05_10"
            filter_chinese_03_name_0 3 required string default="洛丽塔"
          message FilterChild04Class
            filter_child_path_04_name 2 required string default="Filter_07_06"
            filter_chinese_04_name_0 3 required string default="马卡龙"
          message FilterChild05Class
            filter_child_path_05_name 2 required string default="Filter_10_11"
            filter_chinese_05_name_0 3 required string default="浅暖"
          message FilterChild06Class
            filter_child_path_06_name 2 required string default="Filter_11_09"
            filter_chinese_06_name_0 3 required string default="物语"
          message FilterChild07Class
            filter_child_path_07_name 2 required string default="Filter_24_Po2"
            filter_chinese_07_name_0 3 required string default="恋爱超甜"
          message FilterChild08Class
            filter_child_path_08_name 2 required string default="Filter_49_4002"
            filter_chinese_08_name_0 3 required string default="透亮"
          message FilterChild09Class
            filter_child_path_09_name 2 required string default="Filter_51_4004"
            filter_chinese_09_name_0 3 required string default="胡桃木"
          message FilterChild10Class
            filter_child_path_10_name 2 required string default=""
            filter_chinese_10_name_0 3 required string default="清除"
        message ColorFilterValueConfigMessage
          filter_value 1 required float default=0.5
      message ToFaceByteNative15ChangeColorFilterResponse
        success_face_byte_native_15_response 1 oneof:to_face_byte_native_response_either_data_15 ToFaceByteNative15ChangeColorFilterResponse.ToFaceByteNative15ChangeColorFilterResponseSuccess
        failed_face_byte_native_15_response 2 oneof:to_face_byte_native_response_either_data_15 ToFaceByteNative15ChangeColorFilterResponse.ToFaceByteNative15ChangeColorFilterResponseFailed
        message ToFaceByteNative15ChangeColorFilterResponseSuccess
        message ToFaceByteNative15ChangeColorFilterResponseFailed
          debug_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_electron_browser/command_to_electron_browser.proto", R"(
      file proto_google_nimbo/command/to_electron_browser/command_to_electron_browser.proto
      package command.to_electron_browser.command_to_electron_browser
      import proto_google_nimbo/command/to_electron_browser/to_electron_browser_10_get_version.proto
      import proto_google_nimbo/command/to_electron_browser/to_electron_browser_11_debug_message.proto
      import proto_google_nimbo/command/to_electron_browser/to_electron_browser_12_open_browser_window.proto
      option optimize_for: CODE_SIZE
      message CommandToElectronBrowserRequest
        a_get_version_10_request 10 oneof:to_electron_browser_request .command.to_electron_browser.to_electron_browser_10_get_version.ToElectronBrowser10GetVersionRequest
        a_debug_message_11_request 11 oneof:to_electron_browser_request .command.to_electron_browser.to_electron_browser_11_debug_message.ToElectronBrowser11DebugMessageRequest
        a_open_browser_window_12_request 12 oneof:to_electron_browser_request .command.to_electron_browser.to_electron_browser_12_open_browser_window.ToElectronBrowser12OpenBrowserWindowRequest
      message CommandToElectronBrowserResponse
        a_get_version_10_response 10 oneof:to_electron_browser_response .command.to_electron_browser.to_electron_browser_10_get_version.ToElectronBrowser10GetVersionResponse
        a_debug_message_11_response 11 oneof:to_electron_browser_response .command.to_electron_browser.to_electron_browser_11_debug_message.ToElectronBrowser11DebugMessageResponse
        a_open_browser_window_12_response 12 oneof:to_electron_browser_response .command.to_electron_browser.to_electron_browser_12_open_browser_window.ToElectronBrowser12OpenBrowserWindowResponse
    )"},
    {"proto_google_nimbo/command/to_electron_browser/to_electron_browser_10_get_version.proto", R"(
      file proto_google_nimbo/command/to_electron_browser/to_electron_browser_10_get_version.proto
      package command.to_electron_browser.to_electron_browser_10_get_version
      import proto_google_nimbo/business/information/proto_build_info.proto
      option optimize_for: CODE_SIZE
      message ToElectronBrowser10GetVersionRequest
      message ToElectronBrowser10GetVersionResponse
        success_browser_electron_10_response 1 oneof:to_electron_response_either_data_10 ToElectronBrowser10GetVersionResponse.ToElectronBrowser10GetVersionResponseSuccess
        failed_browser_electron_10_response 2 oneof:to_electron_response_either_data_10 ToElectronBrowser10GetVersionResponse.ToElectronBrowser10GetVersionResponseFailed
        message ToElectronBrowser10GetVersionResponseSuccess
          build_electron_browser_info 1 required .business.information.proto_build_info.ProtoBuildTargetInfo
        message ToElectronBrowser10GetVersionResponseFailed
          debug_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_electron_browser/to_electron_browser_11_debug_message.proto", R"(
      file proto_google_nimbo/command/to_electron_browser/to_electron_browser_11_debug_message.proto
      package command.to_electron_browser.to_electron_browser_11_debug_message
      import proto_google_nimbo/business/information/proto_build_info.proto
      option optimize_for: CODE_SIZE
      message ToElectronBrowser11DebugMessageRequest
        debug_message 1 required string
      message ToElectronBrowser11DebugMessageResponse
        success_browser_electron_11_response 1 oneof:to_electron_response_either_data_11 ToElectronBrowser11DebugMessageResponse.ToElectronBrowser11DebugMessageResponseSuccess
        failed_browser_electron_11_response 2 oneof:to_electron_response_either_data_11 ToElectronBrowser11DebugMessageResponse.ToElectronBrowser11DebugMessageResponseFailed
        message ToElectronBrowser11DebugMessageResponseSuccess
          debug_message 1 required string
          build_electron_target_info 2 required .business.information.proto_build_info.ProtoBuildTargetInfo
        message ToElectronBrowser11DebugMessageResponseFailed
          debug_message 1 required string
    )"},
    {"proto_google_nimbo/command/to_electron_browser/to_electron_browser_12_open_browser_window.proto", R"(
      file proto_google_nimbo/command/to_electron_browser/to_electron_browser_12_open_browser_window.proto
      package command.to_electron_browser.to_electron_browser_12_open_browser_window
      import proto_google_nimbo/business/information/proto_build_info.proto
      option optimize_for: CODE_SIZE
      message ToElectronBrowser12OpenBrowserWindowRequest
        json_string 1 required string
        html_suffix_url 2 required string
      message ToElectronBrowser12OpenBrowserWindowResponse
        success_browser_electron_12_response 1 oneof:to_electron_response_either_data_12 ToElectronBrowser12OpenBrowserWindowResponse.ToElectronBrowser12OpenBrowserWindowResponseSuccess
        failed_browser_electron_12_response 2 oneof:to_electron_response_either_data_12 ToElectronBrowser12OpenBrowserWindowResponse.ToElectronBrowser12OpenBrowserWindowResponseFailed
        message ToElectronBrowser12OpenBrowserWindowResponseSuccess
          debug_message 1 required string
        message ToElectronBrowser12OpenBrowserWindowResponseFailed
          debug_message 1 required string
    )"},
};

// Carries no state of its own; it gives these rows a suite name apart from CoreBusinessTable, so a
// report shows which group of schema files failed.
class CoreCommandTable : public testing::TestWithParam<FileTable> {};

// Each row is a separate test. When a type used by several files is renamed, every affected file
// is therefore listed, not just the first.
TEST_P(CoreCommandTable, MatchesTheRegisteredFile) {
  // GetParam() returns the row of the current run; its file name picks the registered descriptor
  // and its table is what that descriptor has to match.
  EXPECT_TRUE(matches_descriptor_table(GetParam().file, GetParam().table));
}

// "Files" becomes the prefix of the full test name, and file_table_name supplies the last part, so
// one schema file can be run alone with a filter. The kTables meant here is the one in this
// unnamed namespace; another source file may have an array of the same name without a clash.
INSTANTIATE_TEST_SUITE_P(Files, CoreCommandTable, testing::ValuesIn(kTables), file_table_name);

}  // namespace

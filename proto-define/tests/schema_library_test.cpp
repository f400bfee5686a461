// The schema library as its users meet it: every generated header beside the other libraries of
// the tree, every message type built, written, parsed and printed, one registration per process
// also for a module loaded later, and the shared operations of the generated types.
#include <GLFW/glfw3.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "all_schema_headers.hpp"
#include "nimbo_proto_google/schema_trait/schema_trait.hpp"
#include "support/schema_test_support.hpp"

namespace {

namespace gp = google::protobuf;
namespace schema_trait = nimbo_proto_google::schema_trait;
using nimbo_proto_test::new_schema_message;
using nimbo_proto_test::schema_file;
using nimbo_proto_test::schema_file_names;

// Walks the nesting tree with an explicit stack instead of recursion. The result comes out in
// stack order, last pushed first, so callers may rely on its contents but not on its sequence.
std::vector<const gp::Descriptor*> all_message_types() {
  std::vector<const gp::Descriptor*> types;
  std::vector<const gp::Descriptor*> pending;
  for (const std::string& name : schema_file_names()) {
    const gp::FileDescriptor* file = schema_file(name);
    for (int index = 0; index < file->message_type_count(); ++index) pending.push_back(file->message_type(index));
  }
  // A nested type has exactly one parent, so each type is pushed once and no set of visited types
  // is needed.
  while (!pending.empty()) {
    const gp::Descriptor* type = pending.back();
    pending.pop_back();
    types.push_back(type);
    for (int index = 0; index < type->nested_type_count(); ++index) pending.push_back(type->nested_type(index));
  }
  return types;
}

// Sets every required field, at every depth, to a value that differs from its default.
void fill_required(gp::Message& message) {
  const gp::Reflection& reflection = *message.GetReflection();
  const gp::Descriptor& type = *message.GetDescriptor();
  for (int index = 0; index < type.field_count(); ++index) {
    const gp::FieldDescriptor& field = *type.field(index);
    // Optional and repeated fields stay unset, so the recursion below follows required message
    // fields only. It ends because no type requires itself, directly or through others.
    if (!field.is_required()) continue;
    switch (field.cpp_type()) {
      case gp::FieldDescriptor::CPPTYPE_MESSAGE:
        // MutableMessage creates the submessage and marks it present, which satisfies the required
        // field even when the submessage has no required fields of its own.
        fill_required(*reflection.MutableMessage(&message, &field));
        break;
      case gp::FieldDescriptor::CPPTYPE_ENUM:
        // Without a declared default, an enum field defaults to the first value in declaration
        // order, so the last one is taken. An enum declared as -10 down to -16 gets -16.
        reflection.SetEnum(&message, &field, field.enum_type()->value(field.enum_type()->value_count() - 1));
        break;
      case gp::FieldDescriptor::CPPTYPE_STRING:
        // CPPTYPE_STRING covers both string and bytes fields; a single ASCII letter is valid
        // content for either.
        reflection.SetString(&message, &field, "x");
        break;
      case gp::FieldDescriptor::CPPTYPE_BOOL:
        reflection.SetBool(&message, &field, !field.default_value_bool());
        break;
      case gp::FieldDescriptor::CPPTYPE_UINT32:
        // A numeric field without a declared default has default 0 and so gets 1. The signed and
        // floating cases below work the same way.
        reflection.SetUInt32(&message, &field, field.default_value_uint32() + 1);
        break;
      case gp::FieldDescriptor::CPPTYPE_UINT64:
        reflection.SetUInt64(&message, &field, field.default_value_uint64() + 1);
        break;
      case gp::FieldDescriptor::CPPTYPE_INT32:
        reflection.SetInt32(&message, &field, field.default_value_int32() + 1);
        break;
      case gp::FieldDescriptor::CPPTYPE_INT64:
        reflection.SetInt64(&message, &field, field.default_value_int64() + 1);
        break;
      case gp::FieldDescriptor::CPPTYPE_DOUBLE:
        reflection.SetDouble(&message, &field, field.default_value_double() + 1);
        break;
      case gp::FieldDescriptor::CPPTYPE_FLOAT:
        reflection.SetFloat(&message, &field, field.default_value_float() + 1);
        break;
    }
  }
}

TEST(SchemaLibrary, BuildsWritesParsesAndPrintsEveryMessage) {
  const std::vector<const gp::Descriptor*> types = all_message_types();
  // SchemaCensus in schema_rules_test.cpp expects the same figure, so adding or removing a
  // message, nested ones included, means changing both.
  EXPECT_EQ(types.size(), 694u);
  for (const gp::Descriptor* type : types) {
    // Names the message type in each failure below, since all types share one loop.
    SCOPED_TRACE(type->full_name());
    std::unique_ptr<gp::Message> fresh = new_schema_message(type->full_name());
    ASSERT_NE(fresh, nullptr);
    // The partial form is needed because a fresh message with required fields is not initialized,
    // and the ordinary serializer insists on that. Unset proto2 fields write nothing, hence the
    // empty string.
    EXPECT_EQ(fresh->SerializePartialAsString(), "");
    EXPECT_EQ(fresh->DebugString(), "");

    std::unique_ptr<gp::Message> filled = new_schema_message(type->full_name());
    fill_required(*filled);
    // Checked before writing so that a failure lists the missing required fields by path.
    ASSERT_TRUE(filled->IsInitialized()) << filled->InitializationErrorString();
    std::string bytes;
    ASSERT_TRUE(filled->SerializeToString(&bytes));
    std::unique_ptr<gp::Message> parsed = new_schema_message(type->full_name());
    ASSERT_TRUE(parsed->ParseFromString(bytes));
    // Equals compares presence as well as values, so a field lost on the wire shows up even where
    // its getter would return the default.
    EXPECT_TRUE(gp::util::MessageDifferencer::Equals(*filled, *parsed));
    EXPECT_EQ(parsed->DebugString(), filled->DebugString());
  }
}

// A non-empty NIMBO_BIN_DIR wins; unset and empty both fall back to the directory of the running
// executable, read from the Linux /proc link. read_symlink throws if that link can't be read.
std::filesystem::path bin_dir() {
  if (const char* dir = std::getenv("NIMBO_BIN_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// A module loaded later shares the process's one registration of the schema.
TEST(SchemaLibrary, ALoadedModuleSharesTheRegistration) {
  const std::string module_path = (bin_dir() / "libproto-define-test-schema-module.so").string();
  // RTLD_NOW resolves the module's function symbols at load time, so a missing one fails here with
  // a dlerror text and not at the first call.
  void* module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using DescriptorOf = const void* (*)();
  // dlsym looks the name up literally and knows nothing of types: the module has to export it
  // unmangled, with the signature that DescriptorOf states.
  auto descriptor_of = reinterpret_cast<DescriptorOf>(dlsym(module, "schema_module_routed_command_descriptor"));
  ASSERT_NE(descriptor_of, nullptr) << dlerror();
  // Compares addresses, not names. A descriptor is unique within its pool, so a module that
  // carried its own registration would return a different pointer for the same message.
  EXPECT_EQ(descriptor_of(), command::command_data_to_target::CommandDataToTarget::descriptor());
  // Comes last because descriptor_of points into the module and must not be called after it is
  // unloaded.
  EXPECT_EQ(dlclose(module), 0);
}

// The headers above compile together with the tree's other libraries; naming one thing of each
// keeps that check honest.
TEST(SchemaLibrary, HeadersLiveBesideTheOtherLibraries) {
  boost::asio::io_context context;
  boost::beast::flat_buffer buffer;
  // dump() without an indent writes no spaces, which gives the compact text expected below.
  nlohmann::ordered_json json = {{"port", 20104}};
  EXPECT_EQ(fmt::format("{}", json.dump()), R"({"port":20104})");
  EXPECT_NE(curl_version(), nullptr);
  EXPECT_EQ(GLFW_VERSION_MAJOR, 3);
  EXPECT_EQ(buffer.size(), 0u);
  // With no handlers queued, poll returns at once with 0 instead of waiting.
  EXPECT_EQ(context.poll(), 0u);
  web_socket::proto_client_info::ProtoClientInfo identity;
  // Nothing was set on identity, so this reads the field's default.
  EXPECT_EQ(identity.client_type(), web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector);
}

// ---- Shared operations of the generated types ----

using business::parameter_launching::service_parameter::ServiceParameterRequest;
using business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage;
using web_socket::proto_client_info::ProtoClientInfo;

TEST(SchemaTrait, NamesAMessageAndItsSource) {
  EXPECT_EQ(schema_trait::struct_name<ProtoClientInfo>(), "ProtoClientInfo");
  // The generated C++ class name carries its parent as a prefix; the trait returns the message's
  // own short name.
  EXPECT_EQ(schema_trait::struct_name<ServiceParameterRequest_LogLevelMessage>(), "LogLevelMessage");
  EXPECT_EQ(schema_trait::module_path<ProtoClientInfo>(), "web_socket::proto_client_info");
  // The path is the proto package with :: for dots. The enclosing message is not part of it, so a
  // nested type has the same path as its parent.
  EXPECT_EQ(schema_trait::module_path<ServiceParameterRequest_LogLevelMessage>(),
            "business::parameter_launching::service_parameter");
  EXPECT_EQ(schema_trait::source_path<ServiceParameterRequest_LogLevelMessage>(),
            "proto_google_nimbo/business/parameter_launching/service_parameter.proto");
  // Only the frame around the id is checked, and that two types get different text; the id itself
  // is not pinned.
  const std::string with_id = schema_trait::struct_name_with_id<ProtoClientInfo>();
  EXPECT_TRUE(with_id.starts_with("ProtoClientInfo::<") && with_id.ends_with(">")) << with_id;
  EXPECT_NE(with_id, schema_trait::struct_name_with_id<ServiceParameterRequest>());
}

TEST(SchemaTrait, ListsEnumerationValuesInDeclarationOrder) {
  using Feature = business::parameter_launching::service_parameter::ServiceParameterRequest_FeatureFlagMessage_FeatureEnum;
  using Failed = command::to_face_native::to_face_native_16_change_bundle_item::
      ToFaceNative16ChangeBundleItemResponse_ToFaceNative16ChangeBundleItemResponseFailed;
  std::vector<int> features;
  for (Feature value : schema_trait::default_enum_vec<Feature>()) features.push_back(value);
  EXPECT_EQ(features, (std::vector<int>{100, 200, 201, 202, 203, 204, 205, 300, 400}));
  std::vector<int> image_errors;
  for (auto value : schema_trait::default_enum_vec<Failed::ImageBindError>()) image_errors.push_back(value);
  // This list shows declaration order: sorting by number would put -16 first.
  EXPECT_EQ(image_errors, (std::vector<int>{-10, -11, -12, -13, -14, -15, -16}));
  EXPECT_EQ(schema_trait::default_enum_vec<ProtoClientInfo::ProtoClientType>().front(),
            ProtoClientInfo::ZizudTencentLiveFaceCollector);
}

}  // namespace

/*
 * Converts shared memory idents between their protobuf form, tagged variants and the native lookup
 * key. Reading goes from the outside in: shared_memory_type picks the Zizud or Tencent part, then
 * the matching function picks the device or remote user inside it. Building runs the other way,
 * with the into_proto_memory_ident overloads narrowing down to the one that takes a
 * SharedMemoryType and fills the ident. VideoMemoryIdentKey::from_proto uses the reading half and
 * reports an unset oneof at either level as an error.
 */
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_video.hpp"

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra {
namespace {

using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;
using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
using nimbo_frog_native::shared_memory::VideoMemoryIdentKey;
using nimbo_frog_native::shared_memory::VideoMemoryIdentKeyTencent;
using nimbo_frog_native::shared_memory::tencent_remote_user_capacity;

// Merges several lambdas into one callable, from which std::visit picks the operator matching the
// alternative held. An alternative that no lambda accepts fails to compile.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Clang 16 does not deduce aggregate template arguments yet.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The empty-value error naming the missing oneof, at the caller's location.
auto missing_oneof(const char* oneof, std::source_location where = std::source_location::current()) {
  // The text is built only when the returned function is called. The name is held as a bare
  // pointer, so it must outlive that function, as string literals do.
  return [oneof, where] { return crate_zoviviroz::private_export::location_text(where) + ": " + oneof; };
}

// Builds the key part for a remote user. An id longer than the capacity is cut to its first bytes,
// and the stored size is the count copied, not the full length.
VideoMemoryIdentKeyTencent tencent_remote_user_key(const RemoteTencentUserIdent& user, std::uint32_t instance) {
  VideoMemoryIdentKeyTencent key;
  key.tencent_device_memory_type = user.tencent_device_field();
  // Has to come before the copy, since it is handed the whole array and would overwrite the id.
  // Bytes past the stored size are not part of the id, so readers must go by
  // tencent_remote_user_size.
  CrossedTimeString::random_u8_mut_slice(std::span<std::uint8_t>(key.tencent_remote_user_id));
  const std::string& text = user.tencent_remote_user_string_field();
  const std::size_t size = std::min(text.size(), tencent_remote_user_capacity);
  std::copy_n(text.begin(), size, key.tencent_remote_user_id.begin());
  key.tencent_remote_user_size = static_cast<std::uint32_t>(size);
  key.tencent_instance_index = instance;
  return key;
}

}  // namespace

// The result holds a copy of the selected part, so it stays valid after the ident changes or goes
// away.
std::optional<SharedMemoryType> shared_memory_type(const ProtoSharedMemoryIdent& ident) {
  switch (ident.shared_memory_type_case()) {
    case ProtoSharedMemoryIdent::kZizudDataMemoryInfo:
      return ident.zizud_data_memory_info();
    case ProtoSharedMemoryIdent::kTencentDataMemoryInfo:
      return ident.tencent_data_memory_info();
    // Listed by name with no default label, so a compiler that checks enum switches can point out
    // a member added to the schema later.
    case ProtoSharedMemoryIdent::SHARED_MEMORY_TYPE_NOT_SET:
      break;
  }
  return std::nullopt;
}

std::optional<ZizudSharedMemoryType> zizud_shared_memory_type(const ZizudMemoryInfo& info) {
  switch (info.zizud_shared_memory_type_case()) {
    case ZizudMemoryInfo::kZizudDeviceField:
      return info.zizud_device_field();
    case ZizudMemoryInfo::kZizudRemoteUserIdField:
      // Wrapped so that the variant keeps a uid distinct from a device value.
      return ZizudRemoteUserId{info.zizud_remote_user_id_field()};
    case ZizudMemoryInfo::ZIZUD_SHARED_MEMORY_TYPE_NOT_SET:
      break;
  }
  return std::nullopt;
}

std::optional<TencentSharedMemoryType> tencent_shared_memory_type(const TencentMemoryInfo& info) {
  switch (info.tencent_shared_memory_type_case()) {
    case TencentMemoryInfo::kTencentDeviceField:
      return info.tencent_device_field();
    case TencentMemoryInfo::kTencentRemoteUserIdentField:
      return info.tencent_remote_user_ident_field();
    case TencentMemoryInfo::TENCENT_SHARED_MEMORY_TYPE_NOT_SET:
      break;
  }
  return std::nullopt;
}

ProtoSharedMemoryIdent into_proto_memory_ident(ZizudDeviceSharedProtoEnum device) {
  // The explicit variant type selects the overload that does the work; passing the bare device
  // would call this function again without end.
  return into_proto_memory_ident(ZizudSharedMemoryType(device));
}

ProtoSharedMemoryIdent into_proto_memory_ident(TencentDeviceSharedProtoEnum device, std::uint32_t instance_index) {
  // Wrapped for the same reason: an unwrapped device would match this very overload.
  return into_proto_memory_ident(TencentSharedMemoryType(device), instance_index);
}

ProtoSharedMemoryIdent into_proto_memory_ident(const ZizudSharedMemoryType& value) {
  ZizudMemoryInfo info;
  std::visit(Overloaded{[&](ZizudDeviceSharedProtoEnum device) { info.set_zizud_device_field(device); },
                        [&](ZizudRemoteUserId user) { info.set_zizud_remote_user_id_field(user.uid); }},
             value);
  return into_proto_memory_ident(SharedMemoryType(std::move(info)));
}

ProtoSharedMemoryIdent into_proto_memory_ident(const TencentSharedMemoryType& value, std::uint32_t instance_index) {
  TencentMemoryInfo info;
  std::visit(Overloaded{[&](TencentDeviceSharedProtoEnum device) { info.set_tencent_device_field(device); },
                        [&](const RemoteTencentUserIdent& user) {
                          *info.mutable_tencent_remote_user_ident_field() = user;
                        }},
             value);
  // The index sits outside the oneof, so setting it leaves the chosen member in place, and it is
  // stored for devices and remote users alike.
  info.set_instance_index(instance_index);
  return into_proto_memory_ident(info);
}

ProtoSharedMemoryIdent into_proto_memory_ident(const TencentMemoryInfo& info) {
  // Without the conversion to SharedMemoryType this would call itself.
  return into_proto_memory_ident(SharedMemoryType(info));
}

// The last step of all the overloads. Taking the mutable part also selects that member of the
// oneof, so even an info with nothing set yields an ident whose outer oneof is set.
ProtoSharedMemoryIdent into_proto_memory_ident(const SharedMemoryType& value) {
  ProtoSharedMemoryIdent ident;
  std::visit(Overloaded{[&](const ZizudMemoryInfo& info) { *ident.mutable_zizud_data_memory_info() = info; },
                        [&](const TencentMemoryInfo& info) { *ident.mutable_tencent_data_memory_info() = info; }},
             value);
  return ident;
}

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {

using namespace nimbo_frog_both::nimbo_proto_google_extra;

// Fails when the outer oneof is unset, or when it is set but the oneof inside the chosen part is
// not. On success only the chosen side of the key is written; the other stays as default
// construction left it.
CrateResult<VideoMemoryIdentKey> VideoMemoryIdentKey::from_proto(const ProtoSharedMemoryIdent& ident) {
  auto top = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      shared_memory_type(ident), missing_oneof("shared_memory_type"));
  if (!top) return std::unexpected(std::move(top.error()));
  VideoMemoryIdentKey key;
  if (const auto* zizud = std::get_if<ZizudMemoryInfo>(&*top)) {
    auto member = value_unwrap_position(zizud_shared_memory_type(*zizud), missing_oneof("zizud_shared_memory_type"));
    if (!member) return std::unexpected(std::move(member.error()));
    std::visit(Overloaded{[&](ZizudDeviceSharedProtoEnum device) {
                            key.zizud_memory_info.zizud_device_memory_type = device;
                          },
                          [&](ZizudRemoteUserId user) { key.zizud_memory_info.zizud_remote_uid = user.uid; }},
               *member);
    return key;
  }
  // Cannot throw: the variant has two alternatives and the Zizud one has already returned.
  const auto& tencent = std::get<TencentMemoryInfo>(*top);
  auto member = value_unwrap_position(tencent_shared_memory_type(tencent), missing_oneof("tencent_shared_memory_type"));
  if (!member) return std::unexpected(std::move(member.error()));
  std::visit(Overloaded{[&](TencentDeviceSharedProtoEnum device) {
                          key.tencent_memory_info.tencent_device_memory_type = device;
                          // The index belongs to the surrounding info rather than the oneof
                          // member, so it is fetched from there in both branches.
                          key.tencent_memory_info.tencent_instance_index = tencent.instance_index();
                        },
                        [&](const RemoteTencentUserIdent& user) {
                          // Replaces the whole Tencent part, so the device type comes from the
                          // user message, alongside the id and index.
                          key.tencent_memory_info = tencent_remote_user_key(user, tencent.instance_index());
                        }},
             *member);
  return key;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory

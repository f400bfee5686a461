/*
 * Gives the nested oneofs of a shared memory ident a variant form, with functions to read them and
 * to build an ident back from any level. The readers return an empty optional for an unset oneof,
 * leaving the caller to decide whether that is an error. An ident built from a variant and read
 * again gives the same alternative.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra {

using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using ZizudMemoryInfo = ProtoSharedMemoryIdent::ZizudMemoryInfo;
using TencentMemoryInfo = ProtoSharedMemoryIdent::TencentMemoryInfo;
using RemoteTencentUserIdent = TencentMemoryInfo::RemoteTencentUserIdent;
using ZizudDeviceSharedProtoEnum = ProtoSharedMemoryIdent::ZizudDeviceSharedProtoEnum;
using TencentDeviceSharedProtoEnum = ProtoSharedMemoryIdent::TencentDeviceSharedProtoEnum;

// The three oneofs of an ident as tagged values.
struct ZizudRemoteUserId {
  // Held in a type of its own because generated protobuf enums convert to integers implicitly,
  // which would make a bare number easy to mix up with a device.
  std::uint32_t uid = 0;
};
using ZizudSharedMemoryType = std::variant<ZizudDeviceSharedProtoEnum, ZizudRemoteUserId>;
using TencentSharedMemoryType = std::variant<TencentDeviceSharedProtoEnum, RemoteTencentUserIdent>;
using SharedMemoryType = std::variant<ZizudMemoryInfo, TencentMemoryInfo>;

// The member set in each oneof, or none.
std::optional<SharedMemoryType> shared_memory_type(const ProtoSharedMemoryIdent& ident);
std::optional<ZizudSharedMemoryType> zizud_shared_memory_type(const ZizudMemoryInfo& info);
std::optional<TencentSharedMemoryType> tencent_shared_memory_type(const TencentMemoryInfo& info);

// Idents built from their parts.
ProtoSharedMemoryIdent into_proto_memory_ident(ZizudDeviceSharedProtoEnum device);
ProtoSharedMemoryIdent into_proto_memory_ident(TencentDeviceSharedProtoEnum device, std::uint32_t instance_index);
ProtoSharedMemoryIdent into_proto_memory_ident(const ZizudSharedMemoryType& value);
// The index is a separate argument because the variant covers only the oneof, which does not
// include it.
ProtoSharedMemoryIdent into_proto_memory_ident(const TencentSharedMemoryType& value, std::uint32_t instance_index);
// Keeps the instance index already stored in the info.
ProtoSharedMemoryIdent into_proto_memory_ident(const TencentMemoryInfo& info);
ProtoSharedMemoryIdent into_proto_memory_ident(const SharedMemoryType& value);

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra

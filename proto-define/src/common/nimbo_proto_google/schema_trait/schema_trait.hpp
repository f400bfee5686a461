#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/message.h>

#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

// The shared operations of the schema's generated types: the four source-path texts of every
// message and the list of values of every enumeration.
namespace nimbo_proto_google::schema_trait {

template <typename T>
concept SchemaMessage = std::is_base_of_v<google::protobuf::Message, T>;

template <typename E>
concept SchemaEnum = google::protobuf::is_proto_enum<E>::value;

// The name of a descriptor's parent scope as a C++ namespace path ("web_socket::proto_client_info").
std::string module_path_of(const google::protobuf::Descriptor& message);

// The schema file that declares a message, as it is registered ("proto_google_nimbo/...proto").
std::string source_path_of(const google::protobuf::Descriptor& message);

std::string name_with_type_id(const std::string& name, const std::type_info& type);

// The message's own name, without the names of the messages it is nested in ("LogLevelMessage").
template <SchemaMessage T>
std::string struct_name() {
  return T::descriptor()->name();
}

// The name, "::<", the platform's text of the type's run-time identity, ">"; distinct per type.
template <SchemaMessage T>
std::string struct_name_with_id() {
  return name_with_type_id(struct_name<T>(), typeid(T));
}

template <SchemaMessage T>
std::string module_path() {
  return module_path_of(*T::descriptor());
}

template <SchemaMessage T>
std::string source_path() {
  return source_path_of(*T::descriptor());
}

// Every value of the enumeration, in declaration order.
template <SchemaEnum E>
std::vector<E> default_enum_vec() {
  const google::protobuf::EnumDescriptor* enumeration = google::protobuf::GetEnumDescriptor<E>();
  std::vector<E> values;
  values.reserve(enumeration->value_count());
  for (int index = 0; index < enumeration->value_count(); ++index) {
    values.push_back(static_cast<E>(enumeration->value(index)->number()));
  }
  return values;
}

}  // namespace nimbo_proto_google::schema_trait

/*
 * Builds the source-path texts of a message from its protobuf descriptor and its run-time type.
 * The work here takes no template parameter; the templates in the header find the descriptor or
 * type of a message class and pass it on, so this code exists once for all message types.
 */
#include "nimbo_proto_google/schema_trait/schema_trait.hpp"

namespace nimbo_proto_google::schema_trait {

// The path comes from the package of the file alone, so a nested message gets the same path as the
// message around it. A package without dots is returned unchanged, and an empty one gives an empty
// path.
std::string module_path_of(const google::protobuf::Descriptor& message) {
  std::string path = message.file()->package();
  // The search resumes behind the two colons just written. For "a.b.c" the dot at 1 becomes "::",
  // giving "a::b.c"; the search goes on at 3, finds the dot at 4 and ends with "a::b::c".
  for (std::size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', dot + 2)) {
    path.replace(dot, 1, "::");
  }
  return path;
}

// The name is the key under which the file is registered in the descriptor pool, not a path on the
// disk of the running machine.
std::string source_path_of(const google::protobuf::Descriptor& message) { return message.file()->name(); }

// Messages with the same short name in different packages stay distinct because the type text
// differs. That text is defined by the implementation, so it should not be stored or compared
// across compilers.
std::string name_with_type_id(const std::string& name, const std::type_info& type) {
  return name + "::<" + type.name() + ">";
}

}  // namespace nimbo_proto_google::schema_trait

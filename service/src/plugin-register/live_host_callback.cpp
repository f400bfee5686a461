/*
 * Encodes an ident message to bytes, giving an empty string for null or failure.
 */
#include "plugin-register/live_host_callback.hpp"

std::string ident_bytes(const void* ident) {
  std::string bytes;
  if (ident == nullptr) return bytes;
  if (!static_cast<const ProtoSharedMemoryIdent*>(ident)->SerializePartialToString(&bytes)) bytes.clear();
  return bytes;
}

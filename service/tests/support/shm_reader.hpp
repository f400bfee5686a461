#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"

namespace service_test {

// The newest frame of a stream's channel, as the painter reads it.
struct ReadFrame {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Opens the channel that `info` describes and reads its newest frame; none when it cannot.
std::optional<ReadFrame> read_newest_frame(
    const business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo& info);

}  // namespace service_test

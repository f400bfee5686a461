#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/change_node_path/change_node_path.hpp"
#include "proto_google_nimbo/command/to_face_native/to_face_native_17_enable_face_ability.pb.h"

// The face-effect plugin's state: the composer nodes and their values, the stored pictures and
// the enabled stream. Copies share one state; every member has a lock of its own.
namespace face_fx_storage {

using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using nimbo_shared_frog::nimbo_frog_both::change_node_path::NodeAddRemoveMessage;
using nimbo_shared_frog::nimbo_frog_both::change_node_path::NodeValueConfigChildMessage;
using nimbo_shared_frog::nimbo_frog_both::change_node_path::NodeValueConfigMessage;
using ProcessEnabledInfo = command::to_face_native::to_face_native_17_enable_face_ability::
    ToFaceNative17EnableFaceAbilityRequest_ProcessEnabledInfo;

// A value behind a reader-writer lock that copies share.
template <typename T>
class Shared {
 public:
  explicit Shared(T value = {}) : m_cell(std::make_shared<Cell>(std::move(value))) {}

  template <typename Use>
  auto read(Use&& use) const {
    std::shared_lock guard(m_cell->lock);
    return use(static_cast<const T&>(m_cell->value));
  }
  template <typename Use>
  auto write(Use&& use) const {
    std::unique_lock guard(m_cell->lock);
    return use(m_cell->value);
  }

 private:
  struct Cell {
    explicit Cell(T v) : value(std::move(v)) {}
    mutable std::shared_mutex lock;
    T value;
  };
  std::shared_ptr<Cell> m_cell;
};

// A stored picture with its pixels in both byte orders, made once; copies share the parts.
struct FaceFxImage {
  std::shared_ptr<const BufferedImage> image;
  std::shared_ptr<const std::vector<std::uint8_t>> bgra;
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;

  static FaceFxImage from_buffered_image(BufferedImage image);
};

using ImageSize = std::pair<std::uint64_t, std::uint64_t>;

// One name's pictures: the base picture and the most recent sized copies. The generation names
// the entry: a save makes a new entry, so a cut of an earlier picture is never stored in it.
struct NamedImages {
  static constexpr std::size_t kept_sizes = 2;
  std::uint64_t generation = 0;
  std::optional<FaceFxImage> base;
  std::deque<std::pair<ImageSize, FaceFxImage>> sized;

  [[nodiscard]] std::optional<FaceFxImage> find(const std::optional<ImageSize>& size) const;
  void put(const std::optional<ImageSize>& size, FaceFxImage image);
};

// A node message and its place in the maps: the whole message compares (deterministic encoding).
std::string message_key(const google::protobuf::Message& message);

struct NodeFlag {
  NodeAddRemoveMessage node;
  bool enabled = false;
};
struct NodeValue {
  NodeValueConfigChildMessage key;
  float value = 0.0F;
};
using NodeFlagMap = std::map<std::string, NodeFlag>;
using NodeValueMap = std::map<std::string, NodeValue>;

using SetNodeClosure = std::function<CrateVoid(const std::vector<NodeAddRemoveMessage>&)>;
using ChangeNodeValueClosure = std::function<CrateVoid(const std::vector<NodeValue>&)>;

class FaceFxStorage {
 public:
  // The six catalogue nodes, all disabled; nothing else.
  FaceFxStorage();

  void insert_image_with_name_size(const std::string& name, const std::optional<ImageSize>& size, BufferedImage image) const;
  void clear_image_with_name(const std::string& name) const;
  [[nodiscard]] bool has_image_with_name(const std::string& name) const;
  // The picture at exactly that size, scaled to cover it and cut in the middle on first use.
  [[nodiscard]] CrateResult<FaceFxImage> image_data_with_name_size(const std::string& name,
                                                                   const std::optional<ImageSize>& size) const;
  // Keeps the picture whose pixels were handed out under the name alive until the next one.
  void hold_handed_out(const std::string& name, FaceFxImage image) const;
  // Runs between the cut of a base picture and its storing (tests order a save there).
  void set_before_cut_stored(std::function<void()> hook) const;

  [[nodiscard]] CrateVoid enable_node(const std::vector<NodeAddRemoveMessage>& nodes, bool enabled) const;
  [[nodiscard]] CrateVoid flush_set_node() const;
  [[nodiscard]] CrateVoid change_value_node(const std::vector<NodeValueConfigMessage>& values) const;
  [[nodiscard]] CrateVoid flush_value_node() const;
  void set_set_node_closure(SetNodeClosure closure) const;
  void set_change_node_value_closure(ChangeNodeValueClosure closure) const;
  [[nodiscard]] std::vector<NodeFlag> node_flags() const;

  void set_using_b_face(ProcessEnabledInfo info) const;
  std::optional<ProcessEnabledInfo> remove_using_b_face() const;
  [[nodiscard]] std::optional<ProcessEnabledInfo> get_using_b_face() const;

 private:
  Shared<std::optional<ProcessEnabledInfo>> m_using_b_face;
  Shared<std::map<std::string, NamedImages>> m_image_map;
  Shared<NodeFlagMap> m_node_enabled_map;
  Shared<NodeValueMap> m_node_value_map;
  Shared<std::optional<std::shared_ptr<const SetNodeClosure>>> m_set_node_closure;
  Shared<std::optional<std::shared_ptr<const ChangeNodeValueClosure>>> m_change_node_value_closure;
  Shared<std::map<std::string, FaceFxImage>> m_handed_out;
  Shared<std::uint64_t> m_next_generation;
  Shared<std::shared_ptr<const std::function<void()>>> m_before_cut_stored;

  // The name's entry, made under a new generation when it has none.
  NamedImages& entry_of(std::map<std::string, NamedImages>& map, const std::string& name) const;
  // Stores the cut only while the name's entry is still the generation it was cut from.
  bool insert_cut_if_current(const std::string& name, ImageSize size, std::uint64_t generation, BufferedImage cut) const;
};

// The base picture scaled to cover (width, height) and cut around its middle.
CrateResult<BufferedImage> cover_and_centre(const BufferedImage& base, ImageSize size);

}  // namespace face_fx_storage

/*
 * Keeps two separate sets of state behind locked slots: named pictures with the size cuts made
 * from them, and the on/off flags and values of the effect nodes. A picture is stored under a
 * name, and a request for a size is answered from a kept cut or by scaling and cropping the base
 * picture outside the lock, then looking again. Node changes are recorded first and then flushed
 * through two closures that must have been installed, flags before values. Nodes are matched by
 * their serialized bytes, and only nodes of the catalogue built at construction are accepted.
 * Pictures and closures are held by shared pointer, so a reader's copy outlives a replacement in
 * the store.
 */
#include "face_fx_storage/face_fx_storage.hpp"

#include <cmath>
#include <set>

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"

namespace face_fx_storage {

namespace node_path = nimbo_shared_frog::nimbo_frog_both::change_node_path;
using crossed_shared_elephant::crossed_system_math::MatrixUsize;

namespace {

// The located "<type> is empty at position: <here>: <detail>" error of an absent value.
template <typename T>
CrateError empty_value_error(const std::string& detail,
                             std::source_location where = std::source_location::current()) {
  // The optional passed in is empty, so the call must fail and its error can be taken directly.
  // The default argument `where` is evaluated at the call site, so the text names the caller's
  // position and not this helper.
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(std::optional<T>{}, [&] {
           return crate_zoviviroz::private_export::location_text(where) + ": " + detail;
         })
      .error();
}

// Builds the full set of known nodes, all switched off. A node that appears in two of the lists is
// kept once, because emplace leaves an existing key alone.
NodeFlagMap catalogue() {
  NodeFlagMap flags;
  for (const auto& make : {node_path::default_message_vec_virtual_ground, node_path::default_message_vec_beauty_face,
                           node_path::default_message_vec_beauty_shape, node_path::default_message_vec_beauty_palette_color,
                           node_path::default_message_vec_beauty_palette_light,
                           node_path::default_message_vec_beauty_palette_contrast}) {
    for (auto& node : make()) {
      // The key is computed before the node is moved into the map; inside the emplace call the
      // order of the two would not be guaranteed.
      std::string key = message_key(node);
      flags.emplace(std::move(key), NodeFlag{std::move(node), false});
    }
  }
  return flags;
}

}  // namespace

// Turns a message into a map key, so two messages with equal fields find the same entry.
std::string message_key(const google::protobuf::Message& message) {
  std::string bytes;
  google::protobuf::io::StringOutputStream stream(&bytes);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // Without this, protobuf may write map fields in varying order, and equal messages could give
  // different keys.
  coded.SetSerializationDeterministic(true);
  message.SerializePartialToCodedStream(&coded);
  // The stream grows the string ahead of what it writes; Trim gives the unused tail back so the
  // key ends at the last written byte.
  coded.Trim();
  return bytes;
}

FaceFxImage FaceFxImage::from_buffered_image(BufferedImage image) {
  // Both pixel buffers are taken before the image itself is moved away below.
  auto bgra = std::make_shared<const std::vector<std::uint8_t>>(image.img_bgra_raw_buffer());
  auto rgba = std::make_shared<const std::vector<std::uint8_t>>(image.img_rgba_raw_buffer());
  return FaceFxImage{std::make_shared<const BufferedImage>(std::move(image)), std::move(bgra), std::move(rgba)};
}

// Matches a size exactly and never scales. Without a size the answer is the base picture, which
// may itself be absent.
std::optional<FaceFxImage> NamedImages::find(const std::optional<ImageSize>& size) const {
  if (!size) return base;
  for (const auto& [key, image] : sized) {
    if (key == *size) return image;
  }
  return std::nullopt;
}

void NamedImages::put(const std::optional<ImageSize>& size, FaceFxImage image) {
  if (!size) {
    base = std::move(image);
    return;
  }
  // The old cut of this size goes first, so each size is held once and a renewed one counts as
  // newest. The loop below then drops from the front, which is the oldest stored, not the least
  // used, since find does not reorder.
  std::erase_if(sized, [&](const auto& entry) { return entry.first == *size; });
  sized.emplace_back(*size, std::move(image));
  while (sized.size() > kept_sizes) sized.pop_front();
}

FaceFxStorage::FaceFxStorage() : m_node_enabled_map(catalogue()) {}

// Both callers run this inside the write of m_image_map, as it may add the name. A new entry draws
// a fresh generation, so a name that was erased and made again can be told from its former self.
NamedImages& FaceFxStorage::entry_of(std::map<std::string, NamedImages>& map, const std::string& name) const {
  const auto found = map.find(name);
  if (found != map.end()) return found->second;
  NamedImages& made = map[name];
  made.generation = m_next_generation.write([](std::uint64_t& next) { return ++next; });
  return made;
}

void FaceFxStorage::insert_image_with_name_size(const std::string& name, const std::optional<ImageSize>& size,
                                                BufferedImage image) const {
  // The buffers are built before the lock is taken, so other users of the map don't wait for the
  // copying.
  FaceFxImage made = FaceFxImage::from_buffered_image(std::move(image));
  m_image_map.write([&](auto& map) { entry_of(map, name).put(size, std::move(made)); });
}

// Stores a cut only if the entry it was made from is still there. For example, a cut begun at
// generation 4 is refused, with false returned, if the name was cleared and made again as
// generation 5.
bool FaceFxStorage::insert_cut_if_current(const std::string& name, ImageSize size, std::uint64_t generation,
                                          BufferedImage cut) const {
  FaceFxImage made = FaceFxImage::from_buffered_image(std::move(cut));
  return m_image_map.write([&](auto& map) {
    const auto found = map.find(name);
    if (found == map.end() || found->second.generation != generation) return false;
    found->second.put(size, std::move(made));
    return true;
  });
}

void FaceFxStorage::clear_image_with_name(const std::string& name) const {
  m_image_map.write([&](auto& map) { map.erase(name); });
}

bool FaceFxStorage::has_image_with_name(const std::string& name) const {
  return m_image_map.read([&](const auto& map) { return map.contains(name); });
}

// Scales the base to the outer size, then cuts the wanted size out of the middle.
CrateResult<BufferedImage> cover_and_centre(const BufferedImage& base, ImageSize size) {
  auto scaled = base.sizing_outer(MatrixUsize::from_xy(size.first, size.second));
  if (!scaled) return std::unexpected(std::move(scaled.error()));
  const auto offset = [](std::uint64_t have, std::uint64_t want) {
    // Half of the surplus, rounded down: 1920 scaled against 1080 wanted starts at 420, and a
    // surplus of 5 starts at 2. The comparison keeps the unsigned subtraction from wrapping when
    // the scaled side is not larger.
    return static_cast<std::uint64_t>(std::floor(static_cast<double>(have > want ? have - want : 0) * 0.5));
  };
  return scaled->crop_image(MatrixUsize::from_xy(offset(scaled->width(), size.first), offset(scaled->height(), size.second)),
                            MatrixUsize::from_xy(size.first, size.second));
}

CrateResult<FaceFxImage> FaceFxStorage::image_data_with_name_size(const std::string& name,
                                                                  const std::optional<ImageSize>& size) const {
  while (true) {
    struct Seen {
      std::optional<FaceFxImage> sized;
      std::optional<FaceFxImage> base;
      std::uint64_t generation = 0;
    };
    // A write, not a read, because entry_of may add the name. Everything needed is copied out, so
    // the slow cut below runs without the lock.
    const Seen seen = m_image_map.write([&](auto& map) {
      const NamedImages& entry = entry_of(map, name);
      return Seen{entry.find(size), entry.base, entry.generation};
    });
    if (seen.sized) return *seen.sized;
    if (!size || !seen.base) {
      return std::unexpected(CrateError::located(fmt::format("image name empty: {}, target size: None", name)));
    }
    auto cut = cover_and_centre(*seen.base->image, *size);
    if (!cut) return std::unexpected(std::move(cut.error()));
    // The hook is copied out of its slot and called with no lock held, so it may use the store
    // itself.
    if (const auto hook = m_before_cut_stored.read([](const auto& slot) { return slot; })) (*hook)();
    // Stored, the next round finds it; after a save meanwhile, the next round cuts the new picture.
    (void)insert_cut_if_current(name, *size, seen.generation, std::move(*cut));
  }
}

// Keeps a reference to the picture until another one is held under the same name.
void FaceFxStorage::hold_handed_out(const std::string& name, FaceFxImage image) const {
  m_handed_out.write([&](auto& map) { map.insert_or_assign(name, std::move(image)); });
}

void FaceFxStorage::set_before_cut_stored(std::function<void()> hook) const {
  // An empty function is stored as a null pointer, which turns the hook off.
  auto shared = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  m_before_cut_stored.write([&](auto& slot) { slot = std::move(shared); });
}

// The flags are changed under one write, and the flush follows after the lock is released because
// it reads the same map. An unknown node returns its error before anything is flushed.
CrateVoid FaceFxStorage::enable_node(const std::vector<NodeAddRemoveMessage>& nodes, bool enabled) const {
  const auto set = m_node_enabled_map.write([&](NodeFlagMap& map) -> CrateVoid {
    for (const auto& node : nodes) {
      const auto entry = map.find(message_key(node));
      if (entry == map.end()) {
        return std::unexpected(empty_value_error<bool>(
            fmt::format("{}_node message not found: {}", enabled ? "enable" : "disable", node.ShortDebugString())));
      }
      entry->second.enabled = enabled;
    }
    return {};
  });
  if (!set) return set;
  return flush_set_node();
}

// Sends the complete list of enabled nodes, not just the change, so a disabled node shows by its
// absence. The values follow, so that one recorded while its node was off goes out once the node
// is on.
CrateVoid FaceFxStorage::flush_set_node() const {
  const auto enabled = m_node_enabled_map.read([](const NodeFlagMap& map) {
    std::vector<NodeAddRemoveMessage> nodes;
    for (const auto& [key, flag] : map) {
      if (flag.enabled) nodes.push_back(flag.node);
    }
    return nodes;
  });
  // The shared pointer is copied out, so the closure runs without a store lock and stays alive if
  // it is replaced during the call.
  const auto closure = m_set_node_closure.read([](const auto& slot) { return slot; });
  if (!closure) return std::unexpected(empty_value_error<std::shared_ptr<const SetNodeClosure>>("m_set_node_closure empty"));
  if (auto sent = (**closure)(enabled); !sent) return sent;
  return flush_value_node();
}

CrateVoid FaceFxStorage::change_value_node(const std::vector<NodeValueConfigMessage>& values) const {
  NodeValueMap changed;
  for (const auto& value : values) {
    // If one call names the same field twice, the last value wins.
    changed.insert_or_assign(message_key(value.node_field_child_msg()),
                             NodeValue{value.node_field_child_msg(), static_cast<float>(value.child_node_target_value())});
  }
  // Checked before anything is recorded: a value of a node outside the catalogue is refused.
  for (const auto& [key, value] : changed) {
    auto node = node_path::into_node_add_remove_message(value.key);
    if (!node) return std::unexpected(std::move(node.error()));
    const bool known = m_node_enabled_map.read([&](const NodeFlagMap& map) { return map.contains(message_key(*node)); });
    if (!known) {
      return std::unexpected(
          empty_value_error<bool>(fmt::format("{} not found for change value node", value.key.ShortDebugString())));
    }
  }
  // Values are recorded even for a node that is switched off; the flush decides what is sent.
  m_node_value_map.write([&](NodeValueMap& map) {
    for (auto& [key, value] : changed) map.insert_or_assign(key, std::move(value));
  });
  return flush_value_node();
}

CrateVoid FaceFxStorage::flush_value_node() const {
  // Filled under both locks but handed to the closure only after they are released.
  std::vector<NodeValue> sent;
  // Node map, then value map: the one lock order of the store.
  const auto picked = m_node_enabled_map.read([&](const NodeFlagMap& flags) -> CrateVoid {
    return m_node_value_map.read([&](const NodeValueMap& values) -> CrateVoid {
      for (const auto& [key, value] : values) {
        auto node = node_path::into_node_add_remove_message(value.key);
        if (!node) return std::unexpected(std::move(node.error()));
        const auto flag = flags.find(message_key(*node));
        if (flag == flags.end()) {
          return std::unexpected(
              empty_value_error<bool>(fmt::format("{} not found for change value node", value.key.ShortDebugString())));
        }
        if (flag->second.enabled) {
          sent.push_back(value);
        } else {
          // A value of a disabled node is logged and passed over, not treated as a failure. It
          // stays recorded for a later flush.
          NATIVE_LOG_ERROR("{}", CrateError::located("change_value_node node_add_remove_key disabled: " +
                                                     value.key.ShortDebugString()).to_string());
        }
      }
      return {};
    });
  });
  if (!picked) return picked;
  const auto closure = m_change_node_value_closure.read([](const auto& slot) { return slot; });
  if (!closure) {
    return std::unexpected(empty_value_error<std::shared_ptr<const ChangeNodeValueClosure>>("m_change_node_value_closure empty"));
  }
  // Sends all recorded values of enabled nodes each time, and is called even when that list is
  // empty.
  return (**closure)(sent);
}

void FaceFxStorage::set_set_node_closure(SetNodeClosure closure) const {
  auto shared = std::make_shared<const SetNodeClosure>(std::move(closure));
  m_set_node_closure.write([&](auto& slot) { slot = std::move(shared); });
}

void FaceFxStorage::set_change_node_value_closure(ChangeNodeValueClosure closure) const {
  auto shared = std::make_shared<const ChangeNodeValueClosure>(std::move(closure));
  m_change_node_value_closure.write([&](auto& slot) { slot = std::move(shared); });
}

std::vector<NodeFlag> FaceFxStorage::node_flags() const {
  return m_node_enabled_map.read([](const NodeFlagMap& map) {
    std::vector<NodeFlag> flags;
    for (const auto& [key, flag] : map) flags.push_back(flag);
    return flags;
  });
}

void FaceFxStorage::set_using_b_face(ProcessEnabledInfo info) const {
  m_using_b_face.write([&](auto& slot) { slot = std::move(info); });
}

std::optional<ProcessEnabledInfo> FaceFxStorage::remove_using_b_face() const {
  // Reads and empties the slot in one write, so two callers can't both receive the same info.
  return m_using_b_face.write([](auto& slot) { return std::exchange(slot, std::nullopt); });
}

std::optional<ProcessEnabledInfo> FaceFxStorage::get_using_b_face() const {
  return m_using_b_face.read([](const auto& slot) { return slot; });
}

}  // namespace face_fx_storage

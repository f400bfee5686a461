/*
 * Runs painter instances in a test host and lets a caller wait for what they do. start loads the
 * module and gives the host's loop its own thread; create and remove hand work to the host, and
 * the outcome returns through take_event, which files it per instance. Both sides share the maps
 * under m_lock, and m_changed wakes the waiting methods after a flush or a destruction.
 */
#include "painter_elements.hpp"

namespace render_page_sim {

using namespace std::chrono_literals;

CrateResult<std::unique_ptr<PainterElements>> PainterElements::start(const std::string& module_path, PP_Size view,
                                                                     CreatedReport on_created) {
  std::unique_ptr<PainterElements> elements(new PainterElements(view, std::move(on_created)));
  auto* self = elements.get();
  // The callback keeps a raw pointer, which stays valid when the unique_ptr is moved to the caller
  // because the object itself does not move.
  auto host = vezudu_test_host::TestHost::load(
      module_path, {.on_event = [self](const vezudu_test_host::Event& event) { self->take_event(event); }});
  if (!host) return std::unexpected(std::move(host.error()));
  elements->m_host = std::move(*host);
  // Started last, since the loop's thread reads m_host.
  elements->m_loop = std::thread([self] { self->m_host->run_until(std::chrono::steady_clock::now() + 24h); });
  return elements;
}

PainterElements::~PainterElements() {
  // No thread means that loading failed and m_host is null, so the post below must not be reached.
  if (!m_loop.joinable()) return;
  // From inside the loop, so that a stop before the loop's start is not lost.
  m_host->post([this] { m_host->stop(); });
  m_loop.join();
}

void PainterElements::take_event(const vezudu_test_host::Event& event) {
  const std::string& name = event["event"].get_ref<const std::string&>();
  if (name == "create") {
    const std::lock_guard guard(m_lock);
    m_arguments[event["instance"].get<PP_Instance>()] = event["args"];
    return;
  }
  if (name == "created") {
    report_created(event["instance"].get<PP_Instance>(), event["result"].get<bool>());
    return;
  }
  if (name != "flush_done" && name != "destroy") return;
  const auto instance = event["instance"].get<PP_Instance>();
  {
    const std::lock_guard guard(m_lock);
    if (name == "flush_done") {
      ++m_flushes[instance];
    } else {
      m_destroyed.insert(instance);
    }
  }
  m_changed.notify_all();
}

void PainterElements::report_created(PP_Instance instance, bool accepted) {
  std::string id;
  vezudu_test_host::Event arguments;
  {
    const std::lock_guard guard(m_lock);
    // The map is keyed by element id, so the instance is searched by value; id stays empty when no
    // element holds it. Id and arguments are copied out so that the callback runs without m_lock.
    for (const auto& [element, created] : m_instances) {
      if (created == instance) id = element;
    }
    arguments = m_arguments[instance];
  }
  if (m_on_created) m_on_created(id, arguments, accepted);
}

void PainterElements::create(const VezuduAllocInfo& info) {
  // Held until the id is known: the loop reports the creation under this lock.
  const std::lock_guard guard(m_lock);
  const PP_Instance instance = m_host->create_instance({{"id", info.m_div_id},
                                                        {"vezudu_arg", info.m_vezudu_arg},
                                                        {"reader_info", info.m_reader_necessary_info},
                                                        {"micro_sec", std::to_string(info.m_micro_sec)}});
  m_host->change_view(instance, PP_Rect{{0, 0}, m_view});
  m_instances[info.m_div_id] = instance;
}

void PainterElements::remove(const std::string& id) {
  PP_Instance instance = 0;
  {
    const std::lock_guard guard(m_lock);
    const auto found = m_instances.find(id);
    if (found == m_instances.end()) return;
    instance = found->second;
  }
  // The map entry stays, because wait_destroyed looks the instance up by id afterwards.
  m_host->destroy_instance(instance);
}

std::vector<FlushedFrame> PainterElements::distinct_frames(const std::string& id, std::size_t count,
                                                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<FlushedFrame> frames;
  std::uint64_t seen = 0;
  std::unique_lock guard(m_lock);
  while (frames.size() < count) {
    const bool flushed = m_changed.wait_until(guard, deadline, [&] {
      const auto instance = m_instances.find(id);
      return instance != m_instances.end() && m_flushes[instance->second] > seen;
    });
    if (!flushed) break;
    const PP_Instance instance = m_instances[id];
    // Flushes that arrive while the lock is free are merged: if the count goes from 1 to 3
    // meanwhile, the next wait passes at once and one surface is read for both.
    seen = m_flushes[instance];
    guard.unlock();
    auto frame = m_host->last_flushed(instance);
    // Compared with the previous kept frame only, so surfaces A, B, A give three frames.
    if (frame && (frames.empty() || frame->pixels != frames.back().pixels)) frames.push_back(std::move(*frame));
    guard.lock();
  }
  return frames;
}

bool PainterElements::wait_destroyed(const std::string& id, std::chrono::milliseconds limit) {
  std::unique_lock guard(m_lock);
  // An unknown id is not an error: it waits out the limit and gives false.
  return m_changed.wait_for(guard, limit, [&] {
    const auto instance = m_instances.find(id);
    return instance != m_instances.end() && m_destroyed.contains(instance->second);
  });
}

}  // namespace render_page_sim

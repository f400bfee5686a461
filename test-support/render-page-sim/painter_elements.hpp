#pragma once

// Video elements as real painter instances: the page host's alloc creates an instance of the
// painter module in the test Vezudu host with the element's instance arguments and shows it in
// a view of a fixed size; the remove destroys it. Both only queue work for the host's loop, so
// neither blocks the page (a remove runs under the element map's write lock).

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/vezudu_alloc_info.hpp"
#include "vezudu_test_host/test_host.hpp"

namespace render_page_sim {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info::VezuduAllocInfo;
using vezudu_test_host::FlushedFrame;

class PainterElements {
 public:
  // Loads the painter module and runs the host's loop on a thread of its own.
  static CrateResult<std::unique_ptr<PainterElements>> start(const std::string& module_path, PP_Size view);
  PainterElements(const PainterElements&) = delete;
  PainterElements& operator=(const PainterElements&) = delete;
  ~PainterElements();

  void create(const VezuduAllocInfo& info);
  void remove(const std::string& id);

  // The first `count` different surfaces the element flushes, fewer when `limit` passes first.
  std::vector<FlushedFrame> distinct_frames(const std::string& id, std::size_t count, std::chrono::milliseconds limit);
  // Whether the element's instance was destroyed within `limit`.
  bool wait_destroyed(const std::string& id, std::chrono::milliseconds limit);

 private:
  explicit PainterElements(PP_Size view) : m_view(view) {}
  void take_event(const vezudu_test_host::Event& event);

  const PP_Size m_view;
  std::unique_ptr<vezudu_test_host::TestHost> m_host;
  std::thread m_loop;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, PP_Instance> m_instances;
  std::map<PP_Instance, std::uint64_t> m_flushes;
  std::set<PP_Instance> m_destroyed;
};

}  // namespace render_page_sim

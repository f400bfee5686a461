#pragma once

// Video elements as real painter instances: the page host's alloc creates an instance of the
// painter module in the test Vezudu host with the element's instance arguments and shows it in
// a view of a fixed size; the remove destroys it. Both only queue work for the host's loop, so
// neither blocks the page (a remove runs under the element map's write lock).

#include <chrono>
#include <condition_variable>
#include <functional>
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
  // The module's answer to an instance's creation: the element id, the arguments as the module
  // got them ([name, value] pairs) and whether it accepted them.
  using CreatedReport = std::function<void(const std::string& id, const vezudu_test_host::Event& args, bool accepted)>;

  // Loads the painter module and runs the host's loop on a thread of its own.
  static CrateResult<std::unique_ptr<PainterElements>> start(const std::string& module_path, PP_Size view,
                                                            CreatedReport on_created);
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
  PainterElements(PP_Size view, CreatedReport on_created) : m_view(view), m_on_created(std::move(on_created)) {}
  void take_event(const vezudu_test_host::Event& event);
  void report_created(PP_Instance instance, bool accepted);

  const PP_Size m_view;
  const CreatedReport m_on_created;
  std::unique_ptr<vezudu_test_host::TestHost> m_host;
  std::thread m_loop;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, PP_Instance> m_instances;
  std::map<PP_Instance, std::uint64_t> m_flushes;
  std::map<PP_Instance, vezudu_test_host::Event> m_arguments;
  std::set<PP_Instance> m_destroyed;
};

}  // namespace render_page_sim

#pragma once

// The page host as the page state meets it: functions stored into the host-callback cells that
// record every call, keep a registry of live elements by id and answer by script.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/render_parameter_wasm.hpp"

namespace page_host {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_parameter_wasm::RenderParameterWasm;
using nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info::VezuduAllocInfo;

class PageHostStandIn {
 public:
  PageHostStandIn() = default;
  PageHostStandIn(const PageHostStandIn&) = delete;
  PageHostStandIn& operator=(const PageHostStandIn&) = delete;

  // Fills the state's three cells with this host's functions; the host must outlive the state.
  void attach(const RenderParameterWasm& page) {
    page.closure_vezudu_node_alloc()->closure_pointer()->store(&m_alloc);
    page.closure_vezudu_node_remove()->closure_pointer()->store(&m_remove);
    page.closure_map_beauty_face_shape()->closure_pointer()->store(&m_beauty);
  }

  // The next alloc answers, in order; 0 when the script is empty.
  void script_alloc(CrateResult<std::int32_t> answer) {
    const std::lock_guard guard(m_lock);
    m_alloc_script.push_back(std::move(answer));
  }
  // From now on an alloc under an id that a live element holds is refused with an error, as a
  // host that keeps one element per id would.
  void refuse_second_live_element() {
    const std::lock_guard guard(m_lock);
    m_refuse_second_live = true;
  }
  void set_beauty(CrateResult<std::string> answer) {
    const std::lock_guard guard(m_lock);
    m_beauty_answer = std::move(answer);
  }
  // Called after a successful alloc and before a remove returns (a real element's life).
  std::function<void(const VezuduAllocInfo&)> on_created;
  std::function<void(const std::string&)> on_removed;

  [[nodiscard]] std::vector<std::string> calls() const {
    const std::lock_guard guard(m_lock);
    return m_calls;
  }
  [[nodiscard]] std::vector<VezuduAllocInfo> allocs() const {
    const std::lock_guard guard(m_lock);
    return m_allocs;
  }
  // Live elements by id, with how many allocs hold each id (more than one: a duplicate).
  [[nodiscard]] std::map<std::string, int> live() const {
    const std::lock_guard guard(m_lock);
    return m_live;
  }

 private:
  CrateResult<std::int32_t> alloc(VezuduAllocInfo info) {
    CrateResult<std::int32_t> answer = 0;
    {
      const std::lock_guard guard(m_lock);
      m_calls.push_back("alloc " + info.m_div_id);
      m_allocs.push_back(info);
      if (!m_alloc_script.empty()) {
        answer = std::move(m_alloc_script.front());
        m_alloc_script.pop_front();
      }
      if (m_refuse_second_live && answer && *answer == 0 && m_live.contains(info.m_div_id)) {
        answer = crossed_shared_zoviviroz::crossed_error_system::located_error("a live element holds the id: " + info.m_div_id);
      }
      if (answer && *answer == 0) ++m_live[info.m_div_id];
    }
    if (answer && *answer == 0 && on_created) on_created(info);
    return answer;
  }
  CrateVoid remove(std::string id) {
    {
      const std::lock_guard guard(m_lock);
      m_calls.push_back("remove " + id);
      if (auto found = m_live.find(id); found != m_live.end() && --found->second == 0) m_live.erase(found);
    }
    if (on_removed) on_removed(id);
    return {};
  }
  CrateResult<std::string> beauty() {
    const std::lock_guard guard(m_lock);
    m_calls.push_back("beauty");
    return m_beauty_answer;
  }

  mutable std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::vector<VezuduAllocInfo> m_allocs;
  std::map<std::string, int> m_live;
  std::deque<CrateResult<std::int32_t>> m_alloc_script;
  bool m_refuse_second_live = false;
  CrateResult<std::string> m_beauty_answer = std::string("{}");
  const std::function<CrateResult<std::int32_t>(VezuduAllocInfo)> m_alloc = [this](VezuduAllocInfo info) {
    return alloc(std::move(info));
  };
  const std::function<CrateVoid(std::string)> m_remove = [this](std::string id) { return remove(std::move(id)); };
  const std::function<CrateResult<std::string>()> m_beauty = [this] { return beauty(); };
};

}  // namespace page_host

#include "crossed_shared_zoviviroz/crossed_system_log/back_trace_text.hpp"

#include <charconv>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <boost/stacktrace/stacktrace.hpp>
#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/loaded_module_names.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {
namespace {

using crossed_system_trait::escaped_outside_text;

// A placeholder: the two separators around the capture's number.
constexpr char placeholder_open = '\x1E';
constexpr char placeholder_close = '\x1F';
constexpr std::string_view placeholder_word = "back-trace:";
// Captures kept for naming; past this many a backtrace is named at once.
constexpr std::size_t capture_limit = 4096;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One frame: its function (or its address) and its source line, or else its module. The names
// come from the module's file, which may hold any bytes: escaped, each frame stays one line.
std::string frame_text(const void* address, const CodeLocation& location) {
  std::string text = location.function.empty() ? fmt::format("{}", address) : escaped_outside_text(location.function);
  if (!location.file.empty() && location.line != 0) {
    return text + " at " + escaped_outside_text(location.file) + ":" + std::to_string(location.line);
  }
  if (!location.module.empty()) text += " in " + escaped_outside_text(location.module);
  return text;
}

void clean(std::string& text) {
  replace_all(text, "orvel-", "");
  replace_all(text, "orvel_", "");
  replace_all(text, "boost::asio", "async");
}

// The frames with the locations of their addresses.
std::string frames_text(const boost::stacktrace::stacktrace& frames,
                        std::vector<CodeLocation> (*locate)(std::span<const std::uintptr_t>)) {
  // Each frame's address is where its call returns to: the call itself lies one byte before, in
  // the function and on the line that made it.
  std::vector<std::uintptr_t> calls;
  calls.reserve(frames.size());
  for (const auto& frame : frames) calls.push_back(reinterpret_cast<std::uintptr_t>(frame.address()) - 1);
  const std::vector<CodeLocation> locations = locate(calls);
  std::string text;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    text += std::to_string(i) + ": " + frame_text(frames[i].address(), locations[i]) + '\n';
  }
  clean(text);
  return text;
}

// Frames are named from the modules' files, since the symbols of the deliverables are hidden
// from the dynamic symbol table.
std::string named_text(const boost::stacktrace::stacktrace& frames) { return frames_text(frames, LoadedModuleNames::locations); }

std::string unnamed_text(const boost::stacktrace::stacktrace& frames) { return frames_text(frames, LoadedModuleNames::modules_of); }

struct Capture {
  boost::stacktrace::stacktrace frames;
  std::optional<std::string> named;
};

class Captures {
 public:
  // The capture's number, or nothing when the store is full.
  std::optional<std::size_t> keep(boost::stacktrace::stacktrace frames) {
    std::lock_guard guard(m_mutex);
    if (m_captures.size() >= capture_limit) return std::nullopt;
    m_captures.push_back(std::make_shared<Capture>(Capture{std::move(frames), std::nullopt}));
    return m_captures.size() - 1;
  }

  std::optional<std::string> named(std::size_t number) {
    std::shared_ptr<Capture> capture;
    {
      std::lock_guard guard(m_mutex);
      if (number >= m_captures.size()) return std::nullopt;
      capture = m_captures[number];
      if (capture->named) return capture->named;
    }
    // Named outside the lock, so that capturing never waits for a naming.
    std::string text = named_text(capture->frames);
    std::lock_guard guard(m_mutex);
    if (!capture->named) capture->named = text;
    return capture->named;
  }

  // Its names when it has been named, else its frames with their modules only.
  std::optional<std::string> unnamed(std::size_t number) {
    std::shared_ptr<Capture> capture;
    {
      std::lock_guard guard(m_mutex);
      if (number >= m_captures.size()) return std::nullopt;
      capture = m_captures[number];
      if (capture->named) return capture->named;
    }
    return unnamed_text(capture->frames);
  }

 private:
  std::mutex m_mutex;
  std::deque<std::shared_ptr<Capture>> m_captures;
};

// Never destroyed: the log thread may name backtraces while the process ends.
Captures& captures() {
  static auto* const instance = new Captures();
  return *instance;
}

// The text with each placeholder replaced by the trace of its capture; a text that merely looks
// like one stays.
std::string with_placeholders_replaced(std::string_view text, std::optional<std::string> (*trace)(std::size_t number)) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const auto open = text.find(placeholder_open);
    const auto close = open == std::string_view::npos ? open : text.find(placeholder_close, open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    std::size_t number = 0;
    bool numbered = inside.starts_with(placeholder_word);
    if (numbered) {
      const char* end = inside.data() + inside.size();
      const auto [stop, failure] = std::from_chars(inside.data() + placeholder_word.size(), end, number);
      numbered = failure == std::errc() && stop == end;
    }
    const auto replaced = numbered ? trace(number) : std::nullopt;
    out.append(replaced ? std::string_view(*replaced) : text.substr(open, close - open + 1));
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

}  // namespace

std::string BackTraceText::named_now() { return named_text(boost::stacktrace::stacktrace()); }

std::string BackTraceText::deferred() {
  boost::stacktrace::stacktrace frames;
  const auto number = captures().keep(frames);
  if (!number) return named_text(frames);
  return placeholder_open + std::string(placeholder_word) + std::to_string(*number) + placeholder_close;
}

bool BackTraceText::has_deferred(std::string_view text) { return text.find(placeholder_open) != std::string_view::npos; }

std::string BackTraceText::with_named(std::string_view text) {
  return with_placeholders_replaced(text, [](std::size_t number) { return captures().named(number); });
}

std::string BackTraceText::with_unnamed(std::string_view text) {
  return with_placeholders_replaced(text, [](std::size_t number) { return captures().unnamed(number); });
}

}  // namespace crossed_shared_zoviviroz::crossed_system_log

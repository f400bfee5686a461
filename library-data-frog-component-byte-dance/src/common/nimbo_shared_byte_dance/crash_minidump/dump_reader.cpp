/*
 * Runs the offline analysis of one dump from command-line input to report files. analyse maps the
 * dump, has it parsed and processed into a CrashState, then writes and echoes the brief report,
 * logs the crashing thread's frames and the exception line, and saves the JSON last. The first
 * failing step ends the sequence, so a brief report can exist without a JSON one. The mapping
 * lives until analyse returns, which keeps the bytes given to the parser valid through the later
 * steps. read_dump_file runs all this as a coroutine and turns the result into a log line and a
 * flag.
 */
#include "nimbo_shared_byte_dance/crash_minidump/dump_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/crash_state.hpp"

namespace nimbo_shared_byte_dance::crash_minidump {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_file::FileSystem;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_smooth::ProgramInput;

// A read-only mapping of a whole file.
class MappedFile {
 public:
  // The descriptor is needed only until the mapping exists, and each path after a successful open
  // closes it.
  static CrateResult<MappedFile> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(CrateError::from_str(std::string("open error: ") + std::strerror(errno)));
    struct stat facts {};
    MappedFile file;
    // Pipes, devices and directories are refused, since their reported size does not describe
    // content that could be mapped whole.
    if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
      ::close(fd);
      return std::unexpected(CrateError::from_str("not a regular file"));
    }
    file.m_size = static_cast<std::size_t>(facts.st_size);
    // mmap rejects a length of zero, so an empty file keeps the null pointer and yields an empty
    // span; it is then up to the parser to refuse it.
    if (file.m_size > 0) {
      void* data = mmap(nullptr, file.m_size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        ::close(fd);
        return std::unexpected(CrateError::from_str(std::string("mmap error: ") + std::strerror(errno)));
      }
      file.m_data = static_cast<const std::uint8_t*>(data);
    }
    ::close(fd);
    return file;
  }
  MappedFile() = default;
  // The source is left null, so exactly one object unmaps the memory. Declaring the move
  // constructor also removes the implicit copy, which would otherwise unmap twice.
  MappedFile(MappedFile&& other) noexcept : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (m_data != nullptr) munmap(const_cast<std::uint8_t*>(m_data), m_size);
  }
  std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

 private:
  const std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
};

// Rebuilds an error with its text kept and the caller's position attached, which the default
// argument captures at the call site. The result passed in must hold an error.
template <typename T>
std::unexpected<CrateError> located_from(const CrateResult<T>& result, std::source_location where = std::source_location::current()) {
  return std::unexpected(CrateError::located(result.error().to_string(), where));
}

// Steps 9.1 to 9.9: the crashing thread again, on its own, printed one frame a line.
CrateVoid print_crashing_thread(const MinidumpFile& file, SymbolProvider& symbols) {
  auto system = file.system_info();
  if (!system) return located_from(system);
  // The misc info is optional: a failed read is logged and the analysis goes on.
  if (auto misc = file.misc_info(); !misc) {
    BaseLogBuilder::log_message_for_error("misc_info error: " + misc.error().to_string() + ", ignore\n");
  }
  auto modules = file.module_list();
  if (!modules) return located_from(modules);
  // Unlike in process_dump, a missing exception is an error here. It ends the analysis after the
  // brief report is written and before the JSON is.
  auto exception = file.exception();
  if (!exception) return located_from(exception);
  // Going through an optional drops the reader's own error; the one returned instead names the
  // exception thread context.
  std::optional<ContextAmd64> context;
  if (auto read = file.context(exception->context)) context = *read;
  auto held = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::move(context), [] { return std::string("exception thread context"); });
  if (!held) return std::unexpected(std::move(held.error()));
  auto regions = file.memory_regions();
  if (!regions) return located_from(regions);
  const MemoryRegion* stack = region_of(*regions, held->rsp);
  for (const auto& frame : walk_stack(*held, stack, *modules, symbols)) {
    BaseLogBuilder::log_message_to_console(frame.debug_text(*modules));
  }
  return {};
}

// There is nothing to await inside; the wrapper only gives the blocking analysis the awaitable
// form that block_on_future is given.
boost::asio::awaitable<CrateVoid> analysis() { co_return DumpReader::analyse(); }

}  // namespace

// Both inputs are read before the dump is opened, so a bad command line leaves no files behind.
// The outputs append to the full dump name: a.dmp gives a.dmp.brief.txt and a.dmp.json.txt.
CrateVoid DumpReader::analyse() {
  auto dump_path = ProgramInput::filter_from_input_prefix("dump-path");
  if (!dump_path) return std::unexpected(std::move(dump_path.error()));
  auto directories = ProgramInput::filter_from_input_prefix_vec("symbol-directory");
  if (!directories) return std::unexpected(std::move(directories.error()));
  const std::string brief_path = *dump_path + ".brief.txt";
  const std::string json_path = *dump_path + ".json.txt";

  auto mapped = MappedFile::open(*dump_path);
  // A mapping failure is carried over into the parse result, so both kinds of failure get the same
  // message with the dump's path.
  CrateResult<MinidumpFile> file = mapped ? MinidumpFile::from_bytes(mapped->bytes()) : std::unexpected(mapped.error());
  if (!file) return located_error("dump read error: " + file.error().to_string() + ", file path: " + *dump_path);

  // One provider serves both process_dump and the second walk in print_crashing_thread, so both
  // look up symbols in the same directories.
  SymbolProvider symbols(std::move(*directories));
  auto state = process_dump(*file, symbols);
  if (!state) return located_from(state);
  {
    // The enclosing block ends the file object's life before the same path is read back below.
    auto brief = FileSystem::new_read_write_result(brief_path);
    if (!brief) return std::unexpected(std::move(brief.error()));
    if (auto written = brief->write_all(brief_report(*state)); !written) return located_from(written);
  }
  // Reading the file back means the console shows what was actually stored.
  auto brief_text = FileSystem::from_file_result(brief_path);
  if (!brief_text) return std::unexpected(std::move(brief_text.error()));
  BaseLogBuilder::log_message_to_console(*brief_text);

  if (auto printed = print_crashing_thread(*file, symbols); !printed) return printed;
  BaseLogBuilder::log_message_for_error(exception_debug_text(*state) + "\n");

  const std::string json_text = json_report_text(*state);
  if (auto written = FileSystem::new_file_result(json_path, json_text); !written) return written;
  BaseLogBuilder::log_message_for_error("json file save to: " + json_path + "\n");
  return {};
}

void DumpReader::read_dump_file(bool* failed) {
  auto result = crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::block_on_future(analysis());
  if (!result) BaseLogBuilder::log_message_for_error("process_short_info error: " + result.error().to_string() + "\n");
  // The flag is written on success too, so the caller need not set it beforehand.
  if (failed != nullptr) *failed = !result;
}

}  // namespace nimbo_shared_byte_dance::crash_minidump

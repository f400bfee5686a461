/*
 * Translates an .eh_frame section into address ranges with textual unwind rules in postfix form,
 * such as ".cfa: $rsp 8 + .ra: .cfa -8 + ^". cfi_from_eh_frame steps through the records, follows
 * each FDE's back pointer to its CIE, which read_cie parses once, and lets run_instructions
 * execute the CIE's program and then the FDE's on a Row. Offsets count from the start of the
 * section throughout, so a cursor position can be turned into an address. An entry that cannot be
 * expressed is dropped and the scan goes on, while a broken record length ends it with the ranges
 * found so far.
 */
#include "nimbo_shared_byte_dance/crash_minidump/eh_frame_cfi.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace nimbo_shared_byte_dance::crash_minidump {
namespace {

constexpr std::uint8_t pointer_absent = 0xFF;
// The DWARF number of the return address on x86-64. It is also the last index of register_names,
// so checking a register against it keeps the name lookups within the array.
constexpr unsigned return_register = 16;
// Indexed by DWARF register number, which is not the machine encoding order: $rdx is 1 and $rcx is
// 2.
constexpr std::array<const char*, 17> register_names = {"$rax", "$rdx", "$rcx", "$rbx", "$rsi", "$rdi", "$rbp", "$rsp", "$r8",
                                                        "$r9",  "$r10", "$r11", "$r12", "$r13", "$r14", "$r15", ".ra"};

// Reads the section front to back; every read is checked, a short one marks the cursor bad.
class Cursor {
 public:
  // Both offsets count from the start of the span, and end must not exceed its size, because reads
  // are checked against end alone.
  Cursor(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end) : m_bytes(bytes), m_at(at), m_end(end) {}
  bool good() const { return m_good; }
  bool done() const { return !m_good || m_at >= m_end; }
  std::size_t at() const { return m_at; }

  template <typename T>
  T fixed() {
    // A short read moves the cursor to its end and returns zero, so done() becomes true and loops
    // over it stop. The second test covers a position already past the end, where the subtraction
    // wraps.
    if (m_end - m_at < sizeof(T) || m_at > m_end) {
      m_good = false;
      m_at = m_end;
      return 0;
    }
    T value = 0;
    // Builds the value from little-endian bytes whatever the alignment: 34 12 reads as 0x1234.
    for (std::size_t index = 0; index < sizeof(T); ++index) value |= static_cast<T>(static_cast<T>(m_bytes[m_at + index]) << (8 * index));
    m_at += sizeof(T);
    return value;
  }
  // Seven bits per byte, lowest first, with the top bit meaning more follows: 90 01 is 16 + 128 =
  // 144. A tenth byte that still asks for more marks the cursor bad.
  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      const auto byte = fixed<std::uint8_t>();
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    m_good = false;
    return value;
  }
  std::int64_t sleb() {
    std::int64_t value = 0;
    unsigned shift = 0;
    std::uint8_t byte = 0;
    do {
      byte = fixed<std::uint8_t>();
      value |= static_cast<std::int64_t>(byte & 0x7F) << shift;
      shift += 7;
    } while ((byte & 0x80) != 0 && shift < 64 && m_good);
    // Bit 6 of the last byte is the sign. The single byte 78 gives 120, and subtracting 128 makes
    // it -8. Once 64 bits are filled there is nothing left to extend.
    if (shift < 64 && (byte & 0x40) != 0) value |= -(static_cast<std::int64_t>(1) << shift);
    return value;
  }
  std::string text() {
    std::string value;
    while (m_good) {
      const auto c = fixed<std::uint8_t>();
      if (c == 0) break;
      value += static_cast<char>(c);
    }
    return value;
  }
  // A pointer in the given encoding; pc-relative ones are relative to `field_address`.
  std::uint64_t pointer(std::uint8_t encoding, std::uint64_t field_address) {
    std::uint64_t value = 0;
    // The low four bits choose the size and signedness, and the bits under 0x70 the base. Encoding
    // 0x1B is a signed 32-bit value relative to its own field: -0x1000 stored at 0x5000 gives
    // 0x4000, with unsigned wraparound doing the subtraction.
    switch (encoding & 0x0F) {
      case 0x00: value = fixed<std::uint64_t>(); break;
      case 0x01: value = uleb(); break;
      case 0x02: value = fixed<std::uint16_t>(); break;
      case 0x03: value = fixed<std::uint32_t>(); break;
      case 0x04: value = fixed<std::uint64_t>(); break;
      case 0x09: value = static_cast<std::uint64_t>(sleb()); break;
      case 0x0A: value = static_cast<std::uint64_t>(static_cast<std::int64_t>(fixed<std::int16_t>())); break;
      case 0x0B: value = static_cast<std::uint64_t>(static_cast<std::int64_t>(fixed<std::int32_t>())); break;
      case 0x0C: value = fixed<std::uint64_t>(); break;
      default: m_good = false; return 0;
    }
    if ((encoding & 0x70) == 0x10) value += field_address;
    return value;
  }
  void skip(std::uint64_t count) {
    // Comparing with the remaining length, rather than adding first, keeps a huge count from
    // wrapping past the check.
    if (count > m_end - m_at) {
      m_good = false;
      m_at = m_end;
      return;
    }
    m_at += count;
  }

 private:
  std::span<const std::uint8_t> m_bytes;
  std::size_t m_at;
  std::size_t m_end;
  bool m_good = true;
};

struct Cie {
  std::uint64_t code_align = 1;
  std::int64_t data_align = -8;
  std::uint8_t pointer_encoding = 0;
  // Starts at the beginning of the section and stops where the CIE ends, so instructions_at is a
  // section offset and the span's size is the end of the program.
  std::span<const std::uint8_t> instructions;
  std::size_t instructions_at = 0;
  bool has_augmentation_data = false;
};

// One row of the rule table: the CFA as register + offset, saved registers at CFA + offset.
struct Row {
  // The defaults describe x86-64 at function entry: the CFA is $rsp + 8, just above the pushed
  // return address.
  unsigned cfa_register = 7;
  std::int64_t cfa_offset = 8;
  std::map<unsigned, std::int64_t> saved;  // register -> offset from the CFA
  bool operator==(const Row&) const = default;
};

// Without a previous row the full rule set is written, otherwise just new or changed rules. After
// a push of $rbp the CFA offset goes from 8 to 16 and the text is ".cfa: $rsp 16 + $rbp: .cfa -16
// + ^".
std::string rules_of(const Row& row, const Row* before) {
  std::string text;
  if (before == nullptr || before->cfa_register != row.cfa_register || before->cfa_offset != row.cfa_offset) {
    text += fmt::format(".cfa: {} {} + ", register_names[row.cfa_register], row.cfa_offset);
  }
  for (const auto& [reg, offset] : row.saved) {
    if (before != nullptr && before->saved.contains(reg) && before->saved.at(reg) == offset) continue;
    text += fmt::format("{}: .cfa {} + ^ ", register_names[reg], offset);
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// Runs the CIE's and the FDE's instructions, adding a delta rule at every advance that changes
// the row. False when an instruction cannot be expressed.
bool run_instructions(Cursor cursor, const Cie& cie, Row& row, const Row& initial, std::uint64_t& location,
                      CfiRange* range, std::uint64_t load_bias) {
  // Whole rows are stacked by opcode 0x0A and taken back by 0x0B, so the CFA returns together with
  // the saved registers.
  std::vector<Row> remembered;
  Row emitted = row;
  // Changes apply from the current location, so they are recorded before it moves. For a function
  // at 0x1000, an advance of 1, a new CFA offset and an advance of 3 record the rule at 0x1001,
  // less the load bias. Changes made at one address end up in one rule.
  const auto advance = [&](std::uint64_t delta) {
    if (range != nullptr && !(row == emitted)) {
      const std::string rules = rules_of(row, &emitted);
      if (!rules.empty()) range->delta_rules[location - load_bias] = rules;
      emitted = row;
    }
    location += delta * cie.code_align;
  };
  const auto valid = [](std::uint64_t reg) { return reg <= return_register; };
  while (!cursor.done()) {
    const auto op = cursor.fixed<std::uint8_t>();
    const std::uint8_t high = op & 0xC0;
    const std::uint8_t low = op & 0x3F;
    if (high == 0x40) {
      advance(low);
    } else if (high == 0x80) {
      if (!valid(low)) return false;
      // The stored offset is factored: bytes 86 02 mean register 6 at 2 * -8 = -16 from the CFA.
      row.saved[low] = static_cast<std::int64_t>(cursor.uleb()) * cie.data_align;
    } else if (high == 0xC0) {
      // Puts back the rule the CIE set up for this register, or removes it if the CIE had none.
      if (initial.saved.contains(low)) row.saved[low] = initial.saved.at(low); else row.saved.erase(low);
    } else {
      switch (op) {
        case 0x00: break;
        case 0x01: advance(0); location = cursor.pointer(cie.pointer_encoding, 0); break;
        case 0x02: advance(cursor.fixed<std::uint8_t>()); break;
        case 0x03: advance(cursor.fixed<std::uint16_t>()); break;
        case 0x04: advance(cursor.fixed<std::uint32_t>()); break;
        case 0x05: {
          const auto reg = cursor.uleb();
          if (!valid(reg)) return false;
          row.saved[static_cast<unsigned>(reg)] = static_cast<std::int64_t>(cursor.uleb()) * cie.data_align;
          break;
        }
        // 0x06 is the long form of the restore above; 0x07 and 0x08 simply drop the saved offset.
        // Erasing a register that is not in the map does nothing, so no range check is needed.
        case 0x06: case 0x07: case 0x08: {
          const auto reg = cursor.uleb();
          if (op == 0x06 && initial.saved.contains(static_cast<unsigned>(reg))) {
            row.saved[static_cast<unsigned>(reg)] = initial.saved.at(static_cast<unsigned>(reg));
          } else {
            row.saved.erase(static_cast<unsigned>(reg));
          }
          break;
        }
        case 0x0A: remembered.push_back(row); break;
        case 0x0B:
          if (remembered.empty()) return false;
          row = remembered.back();
          remembered.pop_back();
          break;
        case 0x0C: {
          const auto reg = cursor.uleb();
          if (!valid(reg)) return false;
          row.cfa_register = static_cast<unsigned>(reg);
          // This offset is in plain bytes, while 0x12 and 0x13 below carry signed ones multiplied
          // by the data alignment.
          row.cfa_offset = static_cast<std::int64_t>(cursor.uleb());
          break;
        }
        case 0x0D: {
          const auto reg = cursor.uleb();
          if (!valid(reg)) return false;
          // The offset stays as it was, which suits a function that copies $rsp to $rbp and then
          // uses $rbp as its base.
          row.cfa_register = static_cast<unsigned>(reg);
          break;
        }
        case 0x0E: row.cfa_offset = static_cast<std::int64_t>(cursor.uleb()); break;
        case 0x11: {
          const auto reg = cursor.uleb();
          if (!valid(reg)) return false;
          row.saved[static_cast<unsigned>(reg)] = cursor.sleb() * cie.data_align;
          break;
        }
        case 0x12: {
          const auto reg = cursor.uleb();
          if (!valid(reg)) return false;
          row.cfa_register = static_cast<unsigned>(reg);
          row.cfa_offset = cursor.sleb() * cie.data_align;
          break;
        }
        case 0x13: row.cfa_offset = cursor.sleb() * cie.data_align; break;
        case 0x2E: (void)cursor.uleb(); break;  // GNU_args_size
        default: return false;  // expressions, register rules, vendor extensions
      }
    }
  }
  // No advance follows the last changes, so they are flushed here. The CIE's run passes no range
  // and records nothing.
  if (range != nullptr) advance(0);
  return cursor.good();
}

// Parses a CIE from the byte after its id field. An empty result means the layout is not
// understood, and FDEs that refer to this CIE are then skipped.
std::optional<Cie> read_cie(std::span<const std::uint8_t> section, std::size_t at, std::size_t end) {
  Cursor cursor(section, at, end);
  Cie cie;
  const auto version = cursor.fixed<std::uint8_t>();
  const std::string augmentation = cursor.text();
  if (version != 1 && version != 3) return std::nullopt;
  if (augmentation.find("eh") != std::string::npos) return std::nullopt;
  cie.code_align = cursor.uleb();
  cie.data_align = cursor.sleb();
  // The return address register is one byte in version 1 and a ULEB in version 3. It is read just
  // to get past it; the rules use register 16.
  if (version == 1) (void)cursor.fixed<std::uint8_t>(); else (void)cursor.uleb();
  if (!augmentation.empty() && augmentation[0] == 'z') {
    cie.has_augmentation_data = true;
    const auto length = cursor.uleb();
    const std::size_t data_end = cursor.at() + length;
    // Each letter announces its data in string order, so an unknown letter makes the rest
    // unreadable and rejects the CIE. S carries no data.
    for (std::size_t index = 1; index < augmentation.size() && cursor.good(); ++index) {
      const char kind = augmentation[index];
      if (kind == 'R') cie.pointer_encoding = cursor.fixed<std::uint8_t>();
      else if (kind == 'L') (void)cursor.fixed<std::uint8_t>();
      else if (kind == 'P') {
        const auto encoding = cursor.fixed<std::uint8_t>();
        (void)cursor.pointer(encoding, 0);
      } else if (kind != 'S') return std::nullopt;
    }
    if (!cursor.good() || data_end > end) return std::nullopt;
    // Continues at the end given by the declared length, whatever part of the augmentation data
    // the letters used.
    cursor = Cursor(section, data_end, end);
  } else if (!augmentation.empty()) {
    return std::nullopt;
  }
  if (!cursor.good()) return std::nullopt;
  cie.instructions = section;
  cie.instructions_at = cursor.at();
  return cie;
}

}  // namespace

std::vector<CfiRange> cfi_from_eh_frame(std::span<const std::uint8_t> section, std::uint64_t section_address,
                                        std::uint64_t load_bias) {
  std::vector<CfiRange> ranges;
  std::map<std::size_t, std::optional<Cie>> cies;
  for (std::size_t at = 0; at + 4 <= section.size();) {
    Cursor header(section, at, section.size());
    std::uint64_t length = header.fixed<std::uint32_t>();
    if (length == 0) break;  // the terminator
    if (length == 0xFFFFFFFF) break;  // 64-bit DWARF is not used by x86-64 .eh_frame
    const std::size_t body = header.at();
    if (length > section.size() - body) break;
    const std::size_t end = body + length;
    // Set before the record is examined, so each continue below moves on to the next record.
    at = end;
    Cursor entry(section, body, end);
    const auto cie_pointer = entry.fixed<std::uint32_t>();
    if (cie_pointer == 0) continue;  // a CIE, read when an FDE names it
    if (cie_pointer > body) continue;
    // The pointer counts back from its own field: with the body at 0x40 and a value of 0x2C, the
    // CIE starts at 0x14.
    const std::size_t cie_at = body - cie_pointer;
    if (!cies.contains(cie_at)) {
      Cursor cie_header(section, cie_at, section.size());
      const std::uint64_t cie_length = cie_header.fixed<std::uint32_t>();
      const std::size_t cie_body = cie_header.at();
      // The length has to cover at least the four-byte id, which the call below steps over.
      if (!cie_header.good() || cie_length < 4 || cie_length > section.size() - cie_body) {
        // The failure is cached too, so an unusable CIE is not parsed again for its other FDEs.
        cies[cie_at] = std::nullopt;
      } else {
        cies[cie_at] = read_cie(section, cie_body + 4, cie_body + cie_length);
        if (cies[cie_at]) cies[cie_at]->instructions = section.subspan(0, cie_body + cie_length);
      }
    }
    const auto& cie = cies[cie_at];
    if (!cie) continue;
    const std::uint64_t begin = entry.pointer(cie->pointer_encoding, section_address + entry.at());
    // The size uses the same format without the base, since it is a length and not an address.
    const std::uint64_t size = entry.pointer(cie->pointer_encoding & 0x0F, 0);
    if (cie->has_augmentation_data) entry.skip(entry.uleb());
    // A start below the load bias would wrap in the subtraction further down, and a range of size
    // zero covers no instruction.
    if (!entry.good() || begin < load_bias || size == 0) continue;
    Row initial;
    // Calls on x86-64 push the return address just below the CFA, so this rule is in place before
    // the CIE's own instructions run.
    initial.saved[return_register] = -8;
    std::uint64_t location = begin;
    if (!run_instructions(Cursor(cie->instructions, cie->instructions_at, cie->instructions.size()), *cie, initial, initial,
                          location, nullptr, load_bias)) {
      continue;
    }
    // A copy, because initial has to stay unchanged as the state the restore opcodes go back to.
    Row row = initial;
    CfiRange range{begin - load_bias, size, rules_of(initial, nullptr), {}};
    location = begin;
    if (!run_instructions(entry, *cie, row, initial, location, &range, load_bias)) continue;
    // Without both the CFA and the return address a caller's frame cannot be found, so such a
    // range is left out.
    if (range.init_rules.find(".cfa:") == std::string::npos || range.init_rules.find(".ra:") == std::string::npos) continue;
    ranges.push_back(std::move(range));
  }
  return ranges;
}

}  // namespace nimbo_shared_byte_dance::crash_minidump

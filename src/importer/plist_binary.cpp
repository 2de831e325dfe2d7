// The binary property list format ("bplist00"): a trailer gives the offset table, each
// object starts with a marker byte, and containers refer to other objects by index. The
// values read are those the XML form of the same list would give.
#include <bit>
#include <cmath>
#include <ctime>

#include "base/encoding.h"
#include "base/unicode.h"
#include "importer/plist.h"
#include "importer/plist_budget.h"

namespace brume::importer {
namespace {

// Seconds between the Unix epoch and 2001-01-01, where the format's dates count from.
constexpr double kAppleEpoch = 978307200;

class BinaryPlist {
 public:
  BinaryPlist(std::string_view bytes, const PlistLimits& limits) : b_(bytes), budget_(limits) {}

  Result<PlistValue> Root() {
    if (b_.size() < 8 + 32 || !b_.starts_with("bplist0")) return Bad("not a binary property list");
    const size_t trailer = b_.size() - 32;
    offset_size_ = static_cast<uint8_t>(b_[trailer + 6]);
    ref_size_ = static_cast<uint8_t>(b_[trailer + 7]);
    const uint64_t count = Uint(trailer + 8, 8);
    const uint64_t top = Uint(trailer + 16, 8);
    table_ = Uint(trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return Bad("bad trailer");
    if (table_ < 8 || table_ > trailer || count > (trailer - table_) / offset_size_ || top >= count) {
      return Bad("bad offset table");
    }
    count_ = count;
    return Object(top, 1);
  }

 private:
  static std::unexpected<Error> Bad(std::string_view what) {
    return Fail(fmt::format("not a valid binary property list ({})", what));
  }

  // A big-endian number of n bytes at `at`; the caller has checked the bounds.
  uint64_t Uint(size_t at, size_t n) const {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b_[at + i]);
    return v;
  }

  bool Has(uint64_t at, uint64_t n) const { return at <= table_ && n <= table_ - at; }

  // Where object `index` starts.
  Result<uint64_t> Offset(uint64_t index) const {
    if (index >= count_) return Bad("reference out of range");
    uint64_t at = Uint(table_ + index * offset_size_, offset_size_);
    if (at < 8 || at >= table_) return Bad("object offset out of range");
    return at;
  }

  // The element count in the marker's low bits, or in the integer that follows it; `at`
  // moves past the count.
  Result<uint64_t> Count(uint8_t info, uint64_t& at) const {
    if (info != 0x0F) return info;
    if (!Has(at, 1)) return Bad("truncated count");
    uint8_t marker = static_cast<uint8_t>(b_[at]);
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return Bad("bad count");
    size_t n = size_t{1} << (marker & 0x0F);
    if (!Has(at + 1, n)) return Bad("truncated count");
    uint64_t count = Uint(at + 1, n);
    at += 1 + n;
    return count;
  }

  Result<PlistValue> Object(uint64_t index, int depth) {
    uint64_t at = BRUME_TRY(Offset(index));
    const uint8_t marker = static_cast<uint8_t>(b_[at++]);
    const uint8_t info = marker & 0x0F;
    PlistValue v;
    switch (marker >> 4) {
      case 0x0:
        if (info == 0x8 || info == 0x9) {
          BRUME_CHECK(budget_.Spend(0));
          v.type = PlistValue::Type::kBool;
          v.boolean = info == 0x9;
        }
        return v;  // null and fill bytes give no value
      case 0x1: {
        if (info > 4) return Bad("bad integer");
        size_t n = size_t{1} << info;
        if (!Has(at, n)) return Bad("truncated integer");
        BRUME_CHECK(budget_.Spend(0));
        v.type = PlistValue::Type::kInteger;
        // 8 and 16 bytes are signed; a 16-byte integer keeps its low 64 bits.
        v.integer = static_cast<int64_t>(n == 16 ? Uint(at + 8, 8) : Uint(at, n));
        return v;
      }
      case 0x2: {
        if (info != 2 && info != 3) return Bad("bad real");
        if (!Has(at, size_t{1} << info)) return Bad("truncated real");
        BRUME_CHECK(budget_.Spend(0));
        v.type = PlistValue::Type::kReal;
        v.real = info == 2 ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(Uint(at, 4))))
                           : std::bit_cast<double>(Uint(at, 8));
        return v;
      }
      case 0x3: {
        if (info != 3 || !Has(at, 8)) return Bad("bad date");
        BRUME_CHECK(budget_.Spend(20));
        v.type = PlistValue::Type::kText;
        v.text = BRUME_TRY(Date(std::bit_cast<double>(Uint(at, 8))));
        return v;
      }
      case 0x4: {  // data, kept as base64 as the XML form writes it
        uint64_t n = BRUME_TRY(Count(info, at));
        if (!Has(at, n)) return Bad("truncated data");
        BRUME_CHECK(budget_.Spend(n / 3 * 4 + 4));
        v.type = PlistValue::Type::kText;
        v.text = Base64Encode(b_.substr(at, n));
        return v;
      }
      case 0x5: {
        uint64_t n = BRUME_TRY(Count(info, at));
        if (!Has(at, n)) return Bad("truncated string");
        BRUME_CHECK(budget_.Spend(n));
        v.type = PlistValue::Type::kText;
        v.text = std::string(b_.substr(at, n));
        return v;
      }
      case 0x6: {
        uint64_t n = BRUME_TRY(Count(info, at));
        if (n > table_ / 2 || !Has(at, n * 2)) return Bad("truncated string");
        BRUME_CHECK(budget_.Spend(n * 3));
        v.type = PlistValue::Type::kText;
        v.text = Utf16(at, n);
        return v;
      }
      case 0x8: {  // a keyed archive's reference, written in XML as {CF$UID: n}
        if (info > 7 || !Has(at, info + 1)) return Bad("bad UID");
        BRUME_CHECK(budget_.Enter(depth));
        BRUME_CHECK(budget_.Spend(6));
        BRUME_CHECK(budget_.Spend(0));
        v.type = PlistValue::Type::kDict;
        PlistValue& uid = v.dict["CF$UID"];
        uid.type = PlistValue::Type::kInteger;
        uid.integer = static_cast<int64_t>(Uint(at, info + 1));
        return v;
      }
      case 0xA:
      case 0xC: {  // arrays, and sets read as arrays
        BRUME_CHECK(budget_.Enter(depth));
        uint64_t n = BRUME_TRY(Count(info, at));
        if (n > table_ / ref_size_ || !Has(at, n * ref_size_)) return Bad("truncated array");
        BRUME_CHECK(budget_.Spend(0));
        v.type = PlistValue::Type::kArray;
        for (uint64_t i = 0; i < n; ++i) {
          PlistValue item = BRUME_TRY(Object(Uint(at + i * ref_size_, ref_size_), depth + 1));
          if (item.type != PlistValue::Type::kNone) v.array.push_back(std::move(item));
        }
        return v;
      }
      case 0xD: {
        BRUME_CHECK(budget_.Enter(depth));
        uint64_t n = BRUME_TRY(Count(info, at));
        if (n > table_ / ref_size_ / 2 || !Has(at, n * ref_size_ * 2)) return Bad("truncated dictionary");
        BRUME_CHECK(budget_.Spend(0));
        v.type = PlistValue::Type::kDict;
        for (uint64_t i = 0; i < n; ++i) {
          PlistValue key = BRUME_TRY(Object(Uint(at + i * ref_size_, ref_size_), depth + 1));
          if (key.type != PlistValue::Type::kText) return Bad("a dictionary key is not a string");
          v.dict[key.text] = BRUME_TRY(Object(Uint(at + (n + i) * ref_size_, ref_size_), depth + 1));
        }
        return v;
      }
      default: return Bad(fmt::format("unknown object type 0x{:02x}", marker));
    }
  }

  // UTF-16 big-endian text as UTF-8; a lone surrogate becomes U+FFFD.
  std::string Utf16(uint64_t at, uint64_t n) const {
    std::string out;
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t unit = static_cast<uint32_t>(Uint(at + 2 * i, 2));
      if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < n) {
        uint32_t low = static_cast<uint32_t>(Uint(at + 2 * (i + 1), 2));
        if (low >= 0xDC00 && low < 0xE000) {
          AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      AppendUTF8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
  }

  // As the XML form writes dates: "2024-05-01T10:20:30Z".
  static Result<std::string> Date(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12) return Bad("date out of range");
    auto t = static_cast<time_t>(std::floor(seconds + kAppleEpoch));
    struct tm parts {};
    if (gmtime_r(&t, &parts) == nullptr) return Bad("date out of range");
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text);
  }

  std::string_view b_;
  PlistBudget budget_;
  size_t offset_size_ = 0;
  size_t ref_size_ = 0;
  uint64_t count_ = 0;
  uint64_t table_ = 0;
};

}  // namespace

Result<PlistValue> ParsePlistBinary(std::string_view bytes, const PlistLimits& limits) {
  BinaryPlist list(bytes, limits);
  return list.Root();
}

}  // namespace brume::importer

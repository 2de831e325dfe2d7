/*
 * Builds key generation, encapsulation and decapsulation from arithmetic on 256-coefficient
 * polynomials mod 3329, with hashing, wiping and constant-time comparison taken from OpenSSL.
 * GenerateKey expands its seed into a public matrix and small secret vectors, then packs both
 * keys. Both encapsulation entry points end in EncapsulateChecked, which hashes message and key
 * into the shared secret and the randomness for PkeEncrypt. Decapsulate recovers the message with
 * PkeDecrypt and runs EncapsulateChecked again to compare ciphertexts. Products are taken in the
 * NTT domain, so factors are transformed or sampled there first, and sums are brought back before
 * they are compressed.
 */
#include "base/mlkem.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "base/random.h"

// Arithmetic on secret values avoids branches, secret-indexed tables and hardware division
// (whose timing depends on its operands on many processors): reductions are Barrett
// multiplications followed by masked corrections.

namespace brume::mlkem {

namespace {

constexpr int kN = 256;
constexpr uint32_t kQ = 3329;
constexpr int kK = 4;
constexpr int kEta = 2;  // eta1 and eta2 are both 2 for this parameter set
// Bits kept per coefficient of u (kDu) and v (kDv) in the ciphertext; both sides must use the same
// widths, since they also fix the byte offsets.
constexpr int kDu = 11;
constexpr int kDv = 5;
constexpr size_t kPolyBytes = 384;                 // one polynomial, 12 bits a coefficient
constexpr size_t kPkeKeyBytes = kPolyBytes * kK;   // 1536
constexpr size_t kUBytes = size_t{32} * kDu * kK;  // 1408
constexpr size_t kVBytes = size_t{32} * kDv;       // 160

// Tie the sizes promised in the header to the parameters: 1536 + 32 for t and rho, 1536 + 1568 +
// 32 + 32 for the decapsulation key, 1408 + 160 for the ciphertext.
static_assert(kPkeKeyBytes + 32 == kEncapsulationKeySize);
static_assert(2 * kPkeKeyBytes + 96 == kDecapsulationKeySize);
static_assert(kUBytes + kVBytes == kCiphertextSize);

using Poly = std::array<uint16_t, kN>;  // coefficients in [0, q)
using Vec = std::array<Poly, kK>;

// Overwrites secrets when they go out of scope.
template <class T>
struct Wiped {
  // Zeroed at construction, which the accumulators in PkeEncrypt and PkeDecrypt rely on: they add
  // into a fresh Wiped<Poly> without filling it.
  T value{};
  // A plain memset before the end of a lifetime may be optimized away; this call is not. It covers
  // only the bytes of T itself, so T must hold its data inline, as arrays do, and not on the heap.
  ~Wiped() { OPENSSL_cleanse(&value, sizeof(value)); }
  T& operator*() { return value; }
  T* operator->() { return &value; }
};

// x - q when x >= q, for x < 2q.
inline uint16_t CondSubQ(uint32_t x) {
  int32_t t = static_cast<int32_t>(x) - static_cast<int32_t>(kQ);
  // The shift spreads the sign bit into a mask, so q is added back only when t is negative: x =
  // 3330 gives t = 1 and stays 1, x = 5 gives t = -3324 and returns to 5.
  t += (t >> 31) & static_cast<int32_t>(kQ);
  return static_cast<uint16_t>(t);
}

// floor(a / q) for any 32-bit a. The Barrett estimate with m = floor(2^37 / q) is low by at
// most one; the correction adds one when the remainder is still q or more.
inline uint32_t DivQ(uint32_t a) {
  constexpr uint64_t kM = (uint64_t{1} << 37) / kQ;
  uint32_t quotient = static_cast<uint32_t>((a * kM) >> 37);
  uint32_t remainder = a - quotient * kQ;  // in [0, 2q)
  // The subtraction wraps, setting the top bit, exactly when the remainder is q or more. For a =
  // 3329 the estimate is 0 and the remainder 3329, so 3328 - 3329 wraps and the quotient becomes
  // 1.
  quotient += (kQ - 1 - remainder) >> 31;
  return quotient;
}

inline uint16_t Reduce(uint32_t a) { return static_cast<uint16_t>(a - DivQ(a) * kQ); }
inline uint16_t Add(uint16_t a, uint16_t b) { return CondSubQ(uint32_t{a} + b); }
// Adding q first keeps the unsigned value from wrapping: for inputs below q the sum lies between 1
// and 2q - 1, within what CondSubQ accepts.
inline uint16_t Sub(uint16_t a, uint16_t b) { return CondSubQ(uint32_t{a} + kQ - b); }
inline uint16_t Mul(uint16_t a, uint16_t b) { return Reduce(uint32_t{a} * b); }

// One multiplication per unit of the exponent is enough here, as it runs only while the two tables
// below are computed at compile time.
constexpr uint32_t PowMod(uint32_t base, uint32_t exp) {
  uint32_t result = 1;
  for (uint32_t i = 0; i < exp; i++) result = result * base % kQ;
  return result;
}

// Reverses the low seven bits: 1 becomes 64, 3 becomes 96.
constexpr uint32_t BitRev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; b++) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// zeta^BitRev7(i) and zeta^(2·BitRev7(i)+1) for zeta = 17, the primitive 256th root of unity.
constexpr auto kZetas = [] {
  std::array<uint16_t, 128> z{};
  for (uint32_t i = 0; i < 128; i++) z[i] = static_cast<uint16_t>(PowMod(17, BitRev7(i)));
  return z;
}();
constexpr auto kGammas = [] {
  std::array<uint16_t, 128> g{};
  for (uint32_t i = 0; i < 128; i++) g[i] = static_cast<uint16_t>(PowMod(17, 2 * BitRev7(i) + 1));
  return g;
}();

// Transforms in place through seven layers, halving the block length from 128 to 2. It stops at
// pairs because q has a 256th root of unity but no 512th, so the result is 128 residues of degree
// one. The layers use 1 + 2 + ... + 64 = 127 zetas, entries 1 to 127 in order.
void NTT(Poly& f) {
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint16_t zeta = kZetas[i++];
      for (int j = start; j < start + len; j++) {
        uint16_t t = Mul(zeta, f[j + len]);
        f[j + len] = Sub(f[j], t);
        f[j] = Add(f[j], t);
      }
    }
  }
}

// Undoes NTT layer by layer, reading the zetas backwards. The entry met for a block is the mirror
// of the one NTT used, and their exponents add up to 128 (entries 2 and 3: 32 + 96). As 17^128 =
// -1, the mirror is the negated inverse, which is why the difference below is taken as upper minus
// lower.
void InverseNTT(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint16_t zeta = kZetas[i--];
      for (int j = start; j < start + len; j++) {
        uint16_t t = f[j];
        f[j] = Add(t, f[j + len]);
        f[j + len] = Mul(zeta, Sub(f[j + len], t));
      }
    }
  }
  // Each of the seven layers doubled the values, so 2^7 is divided out; 128 · 3303 = 422784 = 127
  // · 3329 + 1.
  for (auto& c : f) c = Mul(c, 3303);  // 128^-1 mod q
}

// acc += f ∘ g in the NTT domain (pairs of degree-one products).
void MultiplyAddNTT(Poly& acc, const Poly& f, const Poly& g) {
  for (size_t i = 0; i < 128; i++) {
    uint16_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    // Pair i is a polynomial modulo X² - kGammas[i], so the X² term a1·b1 folds into the constant
    // term times that gamma.
    uint16_t c0 = Add(Mul(a0, b0), Mul(Mul(a1, b1), kGammas[i]));
    uint16_t c1 = Add(Mul(a0, b1), Mul(a1, b0));
    acc[2 * i] = Add(acc[2 * i], c0);
    acc[2 * i + 1] = Add(acc[2 * i + 1], c1);
  }
}

void AddTo(Poly& acc, const Poly& f) {
  for (int i = 0; i < kN; i++) acc[i] = Add(acc[i], f[i]);
}

// Compress_d: round(2^d · x / q) mod 2^d. Ties cannot occur since q is odd.
inline uint16_t Compress(uint16_t x, int d) {
  // Adding q / 2 = 1664 turns the floor into rounding. The mask wraps values near q back to 0:
  // with d = 1, x = 2496 gives 6656 / 3329 = 1, while x = 2497 gives 2, masked to 0.
  return static_cast<uint16_t>(DivQ((uint32_t{x} << d) + kQ / 2) & ((1u << d) - 1));
}

// Decompress_d: round(q · y / 2^d).
inline uint16_t Decompress(uint16_t y, int d) {
  return static_cast<uint16_t>((uint32_t{y} * kQ + (1u << (d - 1))) >> d);
}

// ByteEncode_d: 32·d bytes, coefficient bits little-endian.
void ByteEncode(const Poly& f, int d, uint8_t* out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  for (int i = 0; i < kN; i++) {
    // At most 7 bits are left over from the previous round, so with d up to 12 the accumulator
    // never needs more than 19 bits. 256 · d is a multiple of 8, so nothing remains after the
    // loop.
    acc |= uint32_t{f[i]} << bits;
    bits += d;
    while (bits >= 8) {
      out[pos++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// ByteDecode_d: values mod 2^d, or mod q when d is 12.
void ByteDecode(const uint8_t* in, int d, Poly& f) {
  uint32_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  uint32_t mask = (1u << d) - 1;
  for (int i = 0; i < kN; i++) {
    while (bits < d) {
      acc |= uint32_t{in[pos++]} << bits;
      bits += 8;
    }
    uint32_t value = acc & mask;
    acc >>= d;
    bits -= d;
    // Twelve bits reach 4095, past q, so one conditional subtraction restores the [0, q) range the
    // arithmetic expects: 4095 becomes 766.
    f[i] = d == 12 ? CondSubQ(value) : static_cast<uint16_t>(value);
  }
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One hash or XOF over the concatenated parts.
Result<void> Hash(const EVP_MD* md, std::initializer_list<std::string_view> parts, uint8_t* out, size_t out_len) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return Fail("ml-kem: hash unavailable");
  for (auto part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return Fail("ml-kem: hash failed");
  }
  bool xof = (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0;
  // Only an XOF honours out_len; a fixed digest writes its full size, so out must have room for
  // that.
  int ok = xof ? EVP_DigestFinalXOF(ctx.get(), out, out_len) : EVP_DigestFinal_ex(ctx.get(), out, nullptr);
  if (ok != 1) return Fail("ml-kem: hash failed");
  return {};
}

std::string_view View(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// SampleNTT: rejection sampling of a uniform NTT-domain polynomial from SHAKE128(rho ‖ j ‖ i).
// Only public data goes in, so its timing may vary. SHAKE output is prefix-stable, so a
// longer squeeze extends a shorter one when the first runs out.
Result<void> SampleNTT(std::string_view rho, uint8_t j, uint8_t i, Poly& a) {
  uint8_t index[2] = {j, i};
  // 168 bytes is the SHAKE128 block. Five of them hold 560 candidates of 12 bits, of which about
  // 81% fall below q, so a second round is rare. Each round starts over from the first byte, and
  // every length stays a multiple of 3.
  for (size_t len = size_t{168} * 5;; len *= 2) {
    std::string stream(len, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(stream.data());
    BRUME_CHECK(Hash(EVP_shake128(), {rho, View(index, 2)}, bytes, len));
    int count = 0;
    for (size_t pos = 0; pos + 3 <= len && count < kN; pos += 3) {
      uint32_t d1 = bytes[pos] | (uint32_t{bytes[pos + 1]} & 0x0f) << 8;
      uint32_t d2 = bytes[pos + 1] >> 4 | uint32_t{bytes[pos + 2]} << 4;
      if (d1 < kQ) a[count++] = static_cast<uint16_t>(d1);
      // The count is tested again because d1 may just have filled the last place.
      if (d2 < kQ && count < kN) a[count++] = static_cast<uint16_t>(d2);
    }
    if (count == kN) return {};
  }
}

// Â[i][j] = SampleNTT(rho ‖ j ‖ i).
Result<void> ExpandMatrix(std::string_view rho, std::array<Vec, kK>& a) {
  for (int i = 0; i < kK; i++) {
    for (int j = 0; j < kK; j++) BRUME_CHECK(SampleNTT(rho, j, i, a[i][j]));
  }
  return {};
}

// SamplePolyCBD_2 over PRF_2(seed, n) = SHAKE256(seed ‖ n, 128 bytes).
Result<void> SampleCBD(std::string_view seed, uint8_t n, Poly& f) {
  Wiped<std::array<uint8_t, size_t{64} * kEta>> bytes;
  BRUME_CHECK(Hash(EVP_shake256(), {seed, View(&n, 1)}, bytes->data(), bytes->size()));
  for (int m = 0; m < kN / 2; m++) {
    uint32_t b = (*bytes)[m];
    for (int half = 0; half < 2; half++) {
      uint32_t nib = b >> (4 * half);
      uint32_t x = (nib & 1) + ((nib >> 1) & 1);
      uint32_t y = ((nib >> 2) & 1) + ((nib >> 3) & 1);
      // Each nibble gives one coefficient, two bits minus two bits, from -2 to 2 stored mod q. The
      // byte 0x3c yields 3327 (-2) from its low nibble 1100 and 2 from its high nibble 0011.
      f[2 * m + half] = CondSubQ(x + kQ - y);
    }
  }
  return {};
}

struct PublicKey {
  Vec t_hat;
  std::string rho;
  std::array<Vec, kK> a_hat;
};

// Reads a fixed 1568 bytes without looking at the size, so callers check the length first.
Result<void> LoadPublicKey(std::string_view ek, PublicKey& pk) {
  auto* bytes = reinterpret_cast<const uint8_t*>(ek.data());
  for (int i = 0; i < kK; i++) ByteDecode(bytes + i * kPolyBytes, 12, pk.t_hat[i]);
  pk.rho = std::string(ek.substr(kPkeKeyBytes, 32));
  return ExpandMatrix(pk.rho, pk.a_hat);
}

// K-PKE.Encrypt(ek, m, r) into ct.
Result<void> PkeEncrypt(const PublicKey& pk, const uint8_t* m, std::string_view r, uint8_t* ct) {
  Wiped<Vec> y;
  Wiped<Vec> e1;
  Wiped<Poly> e2;
  uint8_t n = 0;
  // The counter n separates the noise polynomials drawn from one seed: 0 to 3 for y, 4 to 7 for e1
  // and 8 for e2. Changing the order changes the ciphertext.
  for (int i = 0; i < kK; i++) BRUME_CHECK(SampleCBD(r, n++, (*y)[i]));
  for (int i = 0; i < kK; i++) BRUME_CHECK(SampleCBD(r, n++, (*e1)[i]));
  BRUME_CHECK(SampleCBD(r, n++, *e2));
  for (auto& p : *y) NTT(p);

  Wiped<Poly> u;
  for (int i = 0; i < kK; i++) {
    // u is reused for each row, so the previous row has to be cleared before accumulating.
    u->fill(0);
    for (int j = 0; j < kK; j++) MultiplyAddNTT(*u, pk.a_hat[j][i], (*y)[j]);  // Âᵀ ∘ ŷ
    InverseNTT(*u);
    // The noise was never transformed, so it is added only after the inverse transform.
    AddTo(*u, (*e1)[i]);
    for (auto& c : *u) c = Compress(c, kDu);
    ByteEncode(*u, kDu, ct + static_cast<size_t>(i) * 32 * kDu);
  }

  Wiped<Poly> v;
  for (int i = 0; i < kK; i++) MultiplyAddNTT(*v, pk.t_hat[i], (*y)[i]);
  InverseNTT(*v);
  AddTo(*v, *e2);
  for (int i = 0; i < kN; i++) {
    // Message bits are taken lowest first, the order ByteEncode with d = 1 writes them back in
    // PkeDecrypt. A set bit adds 1665, about half of q.
    uint16_t bit = (m[i / 8] >> (i % 8)) & 1;
    (*v)[i] = Add((*v)[i], Decompress(bit, 1));
  }
  for (auto& c : *v) c = Compress(c, kDv);
  ByteEncode(*v, kDv, ct + kUBytes);
  return {};
}

// K-PKE.Decrypt(dk_pke, c) into the 32-byte message m.
void PkeDecrypt(const uint8_t* dk_pke, const uint8_t* ct, uint8_t* m) {
  Wiped<Poly> w;
  Wiped<Poly> s_hat;
  Poly u;
  for (int i = 0; i < kK; i++) {
    ByteDecode(ct + static_cast<size_t>(i) * 32 * kDu, kDu, u);
    for (auto& c : u) c = Decompress(c, kDu);
    NTT(u);
    ByteDecode(dk_pke + i * kPolyBytes, 12, *s_hat);
    MultiplyAddNTT(*w, *s_hat, u);
  }
  InverseNTT(*w);
  Poly v;
  ByteDecode(ct + kUBytes, kDv, v);
  // v - s·u leaves each message bit as 0 or 1665 plus small noise. Rounding to one bit gives 1 for
  // values from 833 to 2496 and 0 otherwise, which removes the noise.
  for (int i = 0; i < kN; i++) (*w)[i] = Compress(Sub(Decompress(v[i], kDv), (*w)[i]), 1);
  ByteEncode(*w, 1, m);
}

// Needs a key of full length and a 32-byte message. It is deterministic, and Decapsulate depends
// on that to rebuild the same ciphertext.
Result<Encapsulation> EncapsulateChecked(std::string_view ek, std::string_view m) {
  PublicKey pk;
  BRUME_CHECK(LoadPublicKey(ek, pk));
  uint8_t h[32];
  BRUME_CHECK(Hash(EVP_sha3_256(), {ek}, h, 32));
  Wiped<std::array<uint8_t, 64>> kr;  // (K, r) = G(m ‖ H(ek))
  BRUME_CHECK(Hash(EVP_sha3_512(), {m, View(h, 32)}, kr->data(), 64));
  Encapsulation out;
  // Sized beforehand because PkeEncrypt writes through a raw pointer.
  out.ciphertext.assign(kCiphertextSize, '\0');
  BRUME_CHECK(PkeEncrypt(pk, reinterpret_cast<const uint8_t*>(m.data()), View(kr->data() + 32, 32),
                         reinterpret_cast<uint8_t*>(out.ciphertext.data())));
  out.shared_secret.assign(reinterpret_cast<const char*>(kr->data()), 32);
  return out;
}

// The modulus check of an encapsulation key: every 12-bit value is below q.
bool EncapsulationKeyValid(std::string_view ek) {
  if (ek.size() != kEncapsulationKeySize) return false;
  auto* bytes = reinterpret_cast<const uint8_t*>(ek.data());
  // Tests the raw values, because ByteDecode would quietly reduce them. Three bytes hold two
  // values; the 32 bytes of rho that follow have no range to check.
  for (size_t pos = 0; pos < kPkeKeyBytes; pos += 3) {
    uint32_t d1 = bytes[pos] | (uint32_t{bytes[pos + 1]} & 0x0f) << 8;
    uint32_t d2 = bytes[pos + 1] >> 4 | uint32_t{bytes[pos + 2]} << 4;
    if (d1 >= kQ || d2 >= kQ) return false;
  }
  return true;
}

}  // namespace

Result<KeyPair> GenerateKey(std::string_view seed) {
  if (seed.size() != kSeedSize) return Fail("ml-kem: seed must be 64 bytes");
  std::string_view d = seed.substr(0, 32);
  std::string_view z = seed.substr(32, 32);
  uint8_t k_byte = kK;
  Wiped<std::array<uint8_t, 64>> rho_sigma;  // G(d ‖ k)
  BRUME_CHECK(Hash(EVP_sha3_512(), {d, View(&k_byte, 1)}, rho_sigma->data(), 64));
  std::string_view rho = View(rho_sigma->data(), 32);
  std::string_view sigma = View(rho_sigma->data() + 32, 32);

  std::array<Vec, kK> a_hat;
  BRUME_CHECK(ExpandMatrix(rho, a_hat));
  Wiped<Vec> s;
  Wiped<Vec> e;
  uint8_t n = 0;
  // Counters 0 to 3 go to s and 4 to 7 to e, so no two polynomials share a hash input.
  for (int i = 0; i < kK; i++) BRUME_CHECK(SampleCBD(sigma, n++, (*s)[i]));
  for (int i = 0; i < kK; i++) BRUME_CHECK(SampleCBD(sigma, n++, (*e)[i]));
  for (auto& p : *s) NTT(p);
  for (auto& p : *e) NTT(p);

  KeyPair keys;
  keys.encapsulation_key.assign(kEncapsulationKeySize, '\0');
  keys.decapsulation_key.assign(kDecapsulationKeySize, '\0');
  auto* ek = reinterpret_cast<uint8_t*>(keys.encapsulation_key.data());
  auto* dk = reinterpret_cast<uint8_t*>(keys.decapsulation_key.data());
  for (int i = 0; i < kK; i++) {
    // Starting from the transformed error and accumulating the products on top gives t = A·s + e,
    // all in the NTT domain, in which both keys are stored.
    Poly t = (*e)[i];
    for (int j = 0; j < kK; j++) MultiplyAddNTT(t, a_hat[i][j], (*s)[j]);
    ByteEncode(t, 12, ek + i * kPolyBytes);
    ByteEncode((*s)[i], 12, dk + i * kPolyBytes);
  }
  // rho must be in place before the copy and the hash below, since both cover the whole
  // encapsulation key.
  std::copy(rho.begin(), rho.end(), ek + kPkeKeyBytes);

  // dk = dk_pke ‖ ek ‖ H(ek) ‖ z
  std::copy(ek, ek + kEncapsulationKeySize, dk + kPkeKeyBytes);
  BRUME_CHECK(Hash(EVP_sha3_256(), {keys.encapsulation_key}, dk + kPkeKeyBytes + kEncapsulationKeySize, 32));
  std::copy(z.begin(), z.end(), dk + kPkeKeyBytes + kEncapsulationKeySize + 32);
  return keys;
}

Result<Encapsulation> Encapsulate(std::string_view encapsulation_key) {
  auto m = BRUME_TRY(RandomBytes(kMessageSize));
  // The result is held rather than returned directly, so the message is wiped on failure too.
  auto result = EncapsulateWithMessage(encapsulation_key, m);
  OPENSSL_cleanse(m.data(), m.size());
  return result;
}

Result<Encapsulation> EncapsulateWithMessage(std::string_view encapsulation_key, std::string_view message) {
  if (!EncapsulationKeyValid(encapsulation_key)) return Fail("ml-kem: invalid encapsulation key");
  if (message.size() != kMessageSize) return Fail("ml-kem: message must be 32 bytes");
  return EncapsulateChecked(encapsulation_key, message);
}

Result<std::string> Decapsulate(std::string_view decapsulation_key, std::string_view ciphertext) {
  if (ciphertext.size() != kCiphertextSize) return Fail("ml-kem: invalid ciphertext length");
  if (decapsulation_key.size() != kDecapsulationKeySize) return Fail("ml-kem: invalid decapsulation key");
  auto* dk = reinterpret_cast<const uint8_t*>(decapsulation_key.data());
  std::string_view ek = decapsulation_key.substr(kPkeKeyBytes, kEncapsulationKeySize);
  std::string_view h = decapsulation_key.substr(kPkeKeyBytes + kEncapsulationKeySize, 32);
  std::string_view z = decapsulation_key.substr(kPkeKeyBytes + kEncapsulationKeySize + 32, 32);
  uint8_t check[32];
  BRUME_CHECK(Hash(EVP_sha3_256(), {ek}, check, 32));
  // Catches a damaged key by comparing the stored hash of its embedded encapsulation key with a
  // fresh one.
  if (CRYPTO_memcmp(check, h.data(), 32) != 0) return Fail("ml-kem: invalid decapsulation key");

  auto* ct = reinterpret_cast<const uint8_t*>(ciphertext.data());
  Wiped<std::array<uint8_t, 32>> m;
  PkeDecrypt(dk, ct, m->data());
  // Re-encapsulating with the recovered message gives (K', c'); K' is kept only when c' = c.
  auto again = EncapsulateChecked(ek, View(m->data(), 32));
  if (!again) return Fail(again.error());
  // Computed on every call, before the comparison, so the work does not show which secret will be
  // returned.
  Wiped<std::array<uint8_t, 32>> k_bar;  // J(z ‖ c)
  BRUME_CHECK(Hash(EVP_shake256(), {z, ciphertext}, k_bar->data(), 32));

  // Collects the differences of all bytes without stopping at the first. Any nonzero value up to
  // 255 wraps below to 0xffffff01 or more, whose top byte is 0xff.
  uint32_t diff = 0;
  auto* ct2 = reinterpret_cast<const uint8_t*>(again->ciphertext.data());
  for (size_t i = 0; i < kCiphertextSize; i++) diff |= ct[i] ^ ct2[i];
  // 0xff when the ciphertexts differ, 0 when equal, without a branch.
  uint8_t reject = static_cast<uint8_t>((0u - diff) >> 24);
  std::string key = std::move(again->shared_secret);
  for (size_t i = 0; i < kSharedSecretSize; i++) {
    // With reject 0 the key byte stays; with 0xff the two XORs cancel it and leave k_bar: 0x5a ^
    // (0x5a ^ 0x3c) = 0x3c.
    key[i] = static_cast<char>(static_cast<uint8_t>(key[i]) ^ (reject & (static_cast<uint8_t>(key[i]) ^ (*k_bar)[i])));
  }
  return key;
}

}  // namespace brume::mlkem

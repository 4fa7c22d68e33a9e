#include "sort.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace structpf {
namespace {

// The sorts order the elements by one total order: ascending value, +0 and -0
// as one value, values that are not a number after all numbers, and equal
// values by ascending index. CompareByValue agrees with it wherever it gives
// an answer; it leaves ties open and cannot place a value that is not a
// number, so a sort driven by it alone would have no fixed result.
//
// The order is that of an unsigned key of 96 bits: 64 bits of the value,
// mapped so that unsigned order is numeric order, then 32 bits of the index.
// The sort is an in-place most-significant-digit radix sort on that key
// (McIlroy, Bostic and McIlroy, "Engineering radix sort", 1993: the American
// flag sort). Each level counts the elements of a bucket per digit, moves
// every element into its sub-bucket by following cycles of swaps, and sorts
// each sub-bucket on the following digits. The digits of a level are the
// highest bits of the key's offset from the bucket's least key, so the bits
// that all keys of the bucket share cost nothing, and every level splits its
// bucket in two or more: the sort terminates, whatever the values, and
// touches nothing outside the set. Small buckets go to insertion sort.

using Key = std::uint64_t;

constexpr Key kSignBit = Key{1} << 63;
// Above the key of +infinity (0xfff0...): every value that is not a number.
constexpr Key kNanKey = ~Key{0};

Key Bits(double v) {
  Key bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The value's key for any set.
struct ByValue {
  Key operator()(const Particle& p) const {
    // -0 + 0 is +0 in the default rounding; every other value, one that is
    // not a number included, comes out unchanged.
    const Key bits = Bits(p.value + 0.0);
    // Negative values: all bits flipped, so larger magnitudes come first;
    // the others: the sign bit set, so they follow every negative value.
    const Key flip = (bits & kSignBit) != 0 ? ~Key{0} : kSignBit;
    return p.value != p.value ? kNanKey : bits ^ flip;
  }
};

// The same order, shifted by a constant, for a set of numbers whose sign bits
// are all clear (no -0 among them): the bits themselves.
struct ByPositiveValue {
  Key operator()(const Particle& p) const { return Bits(p.value); }
};

// The same order, shifted by a constant, for a set of numbers whose sign bits
// are all set (-0 is then the greatest, and there is no +0): the bits flipped.
struct ByNegativeValue {
  Key operator()(const Particle& p) const { return ~Bits(p.value); }
};

// The index as a key, for a bucket whose values are one key.
struct ByIndex {
  Key operator()(const Particle& p) const { return static_cast<std::uint32_t>(p.index) ^ 0x80000000U; }
};

// For buckets this small, moving elements beats another level of counting.
constexpr int kInsertionLimit = 40;

template <class KeyOf>
void InsertionSort(Particle* a, int n, KeyOf keyOf) {
  for (int i = 1; i < n; ++i) {
    const Particle x = a[i];
    const Key xKey = keyOf(x);
    int j = i;
    for (; j > 0; --j) {
      const Key key = keyOf(a[j - 1]);
      if (!(xKey < key || (xKey == key && x.index < a[j - 1].index))) {
        break;
      }
      a[j] = a[j - 1];
    }
    a[j] = x;
  }
}

int HighestBit(Key x) { return 63 - __builtin_clzll(x); }

template <class KeyOf>
void SortBucket(Particle* a, int n, KeyOf keyOf);

template <class KeyOf>
void SortWithRange(Particle* a, int n, Key kMin, Key kMax, KeyOf keyOf);

// From this many elements per sub-bucket on, a level moves its elements by
// sweeps rather than by cycles.
constexpr int kSweepDensity = 16;

// One level on Bits digit bits of the offset from the bucket's least key
// kMin, the highest of them the highest bit of kMax - kMin: the digits run
// from 0 for kMin to at least 1 for kMax, so the level splits the bucket.
// Needs kMin < kMax.
template <int Bits, class KeyOf>
void RadixLevel(Particle* a, int n, Key kMin, Key kMax, KeyOf keyOf) {
  constexpr int kDigits = 1 << Bits;
  const int top = HighestBit(kMax - kMin);
  const int shift = top + 1 > Bits ? top + 1 - Bits : 0;
  const auto digitOf = [shift, kMin, keyOf](const Particle& p) { return static_cast<int>((keyOf(p) - kMin) >> shift); };
  const int last = static_cast<int>((kMax - kMin) >> shift);

  // end[d]: first the count of digit d, then the end of its sub-bucket;
  // next[d]: the first position of sub-bucket d not yet filled.
  int end[kDigits];
  int next[kDigits];
  for (int d = 0; d <= last; ++d) {
    end[d] = 0;
  }
  for (int i = 0; i < n; ++i) {
    ++end[digitOf(a[i])];
  }
  int position = 0;
  for (int d = 0; d <= last; ++d) {
    next[d] = position;
    position += end[d];
    end[d] = position;
  }
  if (n >= kSweepDensity * (last + 1)) {
    // Many elements per sub-bucket: sweeps over the unfilled part of each
    // sub-bucket, each element swapped straight to its own sub-bucket, keep
    // several swaps in flight (Skarupke's variant of the American flag
    // sort); each sweep fills at least one place per sub-bucket it visits.
    for (bool unfilled = true; unfilled;) {
      unfilled = false;
      for (int d = 0; d <= last; ++d) {
        for (int i = next[d]; i < end[d]; ++i) {
          const Particle x = a[i];
          const int digit = digitOf(x);
          a[i] = a[next[digit]];
          a[next[digit]++] = x;
        }
        unfilled = unfilled || next[d] < end[d];
      }
    }
  } else {
    // Few: follow each cycle of displaced elements to its end.
    for (int d = 0; d <= last; ++d) {
      while (next[d] < end[d]) {
        Particle x = a[next[d]];
        int digit = digitOf(x);
        while (digit != d) {
          const Particle displaced = a[next[digit]];
          a[next[digit]++] = x;
          x = displaced;
          digit = digitOf(x);
        }
        a[next[d]++] = x;
      }
    }
  }

  int begin = 0;
  for (int d = 0; d <= last; ++d) {
    const int size = end[d] - begin;
    if (size > 1) {
      SortBucket(a + begin, size, keyOf);
    }
    begin = end[d];
  }
}

// Below the first level the digits are narrower: their tables live on the
// stack (2 KiB at most per level, 12 levels at most for 96 key bits), and a
// bucket of a few hundred needs no 256 sub-buckets.
constexpr int kInnerBits = 8;
constexpr int kSmallInnerBits = 5;
constexpr int kSmallInnerLimit = 512;
// The first level splits the whole set: 11 bits leave buckets of a few dozen
// elements at 10,000 particles, with tables of 16 KiB.
constexpr int kOuterBits = 11;

template <class KeyOf>
void SortWithRange(Particle* a, int n, Key kMin, Key kMax, KeyOf keyOf) {
  if (kMin == kMax) {
    if constexpr (!std::is_same_v<KeyOf, ByIndex>) {
      SortBucket(a, n, ByIndex{});
    }
  } else if (n <= kSmallInnerLimit) {
    RadixLevel<kSmallInnerBits>(a, n, kMin, kMax, keyOf);
  } else {
    RadixLevel<kInnerBits>(a, n, kMin, kMax, keyOf);
  }
}

template <class KeyOf>
void SortBucket(Particle* a, int n, KeyOf keyOf) {
  if (n <= kInsertionLimit) {
    InsertionSort(a, n, keyOf);
    return;
  }
  Key kMin = keyOf(a[0]);
  Key kMax = kMin;
  for (int i = 1; i < n; ++i) {
    const Key key = keyOf(a[i]);
    kMin = key < kMin ? key : kMin;
    kMax = key > kMax ? key : kMax;
  }
  SortWithRange(a, n, kMin, kMax, keyOf);
}

template <class KeyOf>
void SortSet(Particle* a, int n, Key kMin, Key kMax, KeyOf keyOf) {
  if (n <= kInsertionLimit) {
    InsertionSort(a, n, keyOf);
  } else if (kMin == kMax) {
    SortBucket(a, n, ByIndex{});
  } else {
    RadixLevel<kOuterBits>(a, n, kMin, kMax, keyOf);
  }
}

// What the first pass over a set learns: the range of its values' bits, and
// whether the bits themselves can serve as keys, which they can for numbers
// whose sign bits are all clear, or all set.
struct Survey {
  Key minBits = ~Key{0};
  Key maxBits = 0;
  Key anySign = 0;
  Key allSigns = kSignBit;
  bool notANumber = false;

  void Add(const Particle& p) {
    const Key bits = Bits(p.value);
    minBits = bits < minBits ? bits : minBits;
    maxBits = bits > maxBits ? bits : maxBits;
    anySign |= bits;
    allSigns &= bits;
    notANumber |= p.value != p.value;
  }

  void Merge(const Survey& other) {
    minBits = other.minBits < minBits ? other.minBits : minBits;
    maxBits = other.maxBits > maxBits ? other.maxBits : maxBits;
    anySign |= other.anySign;
    allSigns &= other.allSigns;
    notANumber |= other.notANumber;
  }
};

void Sort(Particle* a, int n, const Survey& s) {
  if (!s.notANumber && (s.anySign & kSignBit) == 0) {
    SortSet(a, n, s.minBits, s.maxBits, ByPositiveValue{});
  } else if (!s.notANumber && (s.allSigns & kSignBit) != 0) {
    SortSet(a, n, ~s.maxBits, ~s.minBits, ByNegativeValue{});
  } else {
    // Both signs, or values that are not a number: the general key, whose
    // range takes a pass of its own.
    Key kMin = kNanKey;
    Key kMax = 0;
    for (int i = 0; i < n; ++i) {
      const Key key = ByValue{}(a[i]);
      kMin = key < kMin ? key : kMin;
      kMax = key > kMax ? key : kMax;
    }
    SortSet(a, n, kMin, kMax, ByValue{});
  }
}

}  // namespace

int CompareByValue(const Particle& a, const Particle& b) {
  if (a.value > b.value) {
    return 1;
  }
  if (a.value == b.value) {
    return 0;
  }
  return -1;
}

void SortByValue(ParticleSet& set) {
  Particle* const a = set.items.get();
  Survey survey;
  for (int i = 0; i < set.count; ++i) {
    survey.Add(a[i]);
  }
  Sort(a, set.count, survey);
}

void SortedCopy(const double* values, ParticleSet& set) {
  for (int i = 0; i < set.count; ++i) {
    set[i] = values[i];
  }
  SortByValue(set);
}

void SortWithPermutation(ParticleSet& set, int* perm) {
  Particle* const a = set.items.get();
  // The numbering and the survey in one pass.
  Survey survey;
  for (int i = 0; i < set.count; ++i) {
    a[i].index = i + 1;
    survey.Add(a[i]);
  }
  Sort(a, set.count, survey);
  for (int i = 0; i < set.count; ++i) {
    perm[i] = a[i].index;
  }
}

}  // namespace structpf

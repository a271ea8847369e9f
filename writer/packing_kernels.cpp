// The vector kernels of pack_values: the AVX2 and SSE2 lanes, and which of
// them the processor has.
#include "writer/packing_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

namespace tv {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The codes of values[0 .. n) rounded down to a multiple of eight, with the
// very operations of code_argument and clamped_code (packing.cpp) in vector
// lanes: the same divisions, so the same arguments. Clamping keeps a NaN argument,
// which converts to the lowest 32-bit integer and then saturates to
// kMissingCode. Returns how many values it packed.
__attribute__((target("avx2"))) std::size_t pack_values_avx2(const float* values, std::size_t n,
                                                             double lower_bound, double range,
                                                             std::int16_t* codes) {
  const __m256d lower = _mm256_set1_pd(lower_bound);
  const __m256d span = _mm256_set1_pd(kCodeSpan);
  const __m256d divisor = _mm256_set1_pd(range);
  const __m256d offset = _mm256_set1_pd(kCodeOffset);
  const __m256d highest = _mm256_set1_pd(kHighestCode);
  const __m256d lowest = _mm256_set1_pd(kLowestCode);
  const __m256 missing_below = _mm256_set1_ps(kMissingBelow);
  const __m128i missing_code = _mm_set1_epi16(kMissingCode);
  std::size_t i = 0;
  // A tail of up to seven values is left to the caller: with n = 19 the loop packs 16 and the
  // function returns 16.
  for (; i + 8 <= n; i += 8) {
    const __m256 value = _mm256_loadu_ps(values + i);
    __m128i half[2];
    // Four doubles fill a register, so the eight floats are widened and computed in two halves,
    // low four first.
    for (int h = 0; h < 2; ++h) {
      const __m256d wide =
          _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(value) : _mm256_extractf128_ps(value, 1));
      // Keep the order subtract, multiply, divide, subtract. Multiplying by a precomputed span /
      // range would round differently and could shift a code by one.
      const __m256d x = _mm256_sub_pd(
          _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(wide, lower), span), divisor), offset);
      // The operand order matters: min and max return their second operand when either is NaN, so
      // x has to come second for a NaN to get through. The conversion truncates toward zero.
      half[h] = _mm256_cvttpd_epi32(_mm256_max_pd(lowest, _mm256_min_pd(highest, x)));
    }
    // The 128-bit pack keeps the halves in order; the 256-bit form packs within each 128-bit lane
    // and would need a permutation afterwards.
    const __m128i code = _mm_packs_epi32(half[0], half[1]);
    // The comparison is ordered, so a NaN is not flagged here and gets its code from the
    // conversion alone.
    const __m256i missing = _mm256_castps_si256(_mm256_cmp_ps(value, missing_below, _CMP_LT_OQ));
    // Mask lanes are 0 or -1, and signed saturation keeps both, so the 32-bit masks narrow to
    // 16-bit ones unchanged.
    const __m128i missing16 =
        _mm_packs_epi32(_mm256_castsi256_si128(missing), _mm256_extracti128_si256(missing, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i),
                     _mm_blendv_epi8(code, missing_code, missing16));
  }
  return i;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Four blocks at a time, one in each lane: their words lie three apart.
// Present values are summed column by column of the block, each sum
// rounded to float as the loop rounds it; a NaN counts as present.
__attribute__((target("avx2"))) std::size_t block_means_avx2(const float* row, std::size_t stride,
                                                             std::size_t n, bool integers,
                                                             double lower_bound, double range,
                                                             std::int16_t* codes) {
  const __m128 missing_below = _mm_set1_ps(kMissingBelow);
  const __m128i missing_word = _mm_set1_epi32(kMissingWord);
  const __m256d lower = _mm256_set1_pd(lower_bound);
  const __m256d span = _mm256_set1_pd(kCodeSpan);
  const __m256d divisor = _mm256_set1_pd(range);
  const __m256d offset = _mm256_set1_pd(kCodeOffset);
  const __m256d highest = _mm256_set1_pd(kHighestCode);
  const __m256d lowest = _mm256_set1_pd(kLowestCode);
  // Held in 32 bits, unlike in pack_values_avx2, because it is blended in before the codes are
  // narrowed.
  const __m128i missing_code = _mm_set1_epi32(kMissingCode);
  std::size_t b = 0;
  for (; b + 4 <= n; b += 4) {
    __m128 sum = _mm_setzero_ps();
    __m128i present = _mm_setzero_si128();
    // The column loop is outside and the row loop inside. Each addition rounds to float, so
    // swapping the loops could change the sums.
    for (std::size_t dq = 0; dq < 3; ++dq) {
      for (std::size_t dr = 0; dr < 3; ++dr) {
        // With b = 4, dq = 1 and dr = 2 this is row + 2 * stride + 13, and the four lanes read
        // words 13, 16, 19 and 22 of that row.
        const float* first = row + dr * stride + 3 * b + dq;
        __m128 value;
        __m128 kept;
        // Four loads where a gather instruction would be slower on some
        // processors.
        const __m128 words = _mm_setr_ps(first[0], first[3], first[6], first[9]);
        // For integer data the cast only relabels the bits as 32-bit integers, and the conversion
        // to float follows. The missing word is compared as an integer, before rounding to float
        // could make a neighbouring value look equal to it.
        if (integers) {
          const __m128i word = _mm_castps_si128(words);
          value = _mm_cvtepi32_ps(word);
          kept = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(word, missing_word)),
                               _mm_cmp_ps(value, missing_below, _CMP_NLT_UQ));
        } else {
          value = words;
          kept = _mm_cmp_ps(value, missing_below, _CMP_NLT_UQ);
        }
        // Both operands are widened, added in double and rounded back to float at every step, so
        // sum never carries extra precision from one value to the next.
        const __m128 total =
            _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(sum), _mm256_cvtps_pd(value)));
        sum = _mm_blendv_ps(sum, total, kept);
        // A kept lane is all ones, which is -1 as an integer, so subtracting it counts one up:
        // five kept values leave present at 5.
        present = _mm_sub_epi32(present, _mm_castps_si128(kept));
      }
    }
    // A block without present values divides 0 by 0 here; the blend on the zero count below
    // overwrites the resulting NaN's code. The mean is rounded to float before it is widened again
    // for the code.
    const __m128 mean =
        _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtps_pd(sum), _mm256_cvtepi32_pd(present)));
    const __m256d x = _mm256_sub_pd(
        _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(mean), lower), span), divisor),
        offset);
    __m128i code = _mm256_cvttpd_epi32(_mm256_max_pd(lowest, _mm256_min_pd(highest, x)));
    code = _mm_blendv_epi8(code, missing_code, _mm_cmpeq_epi32(present, _mm_setzero_si128()));
    // Only the low four 16-bit codes are stored, so nothing beyond codes[b + 3] is written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + b), _mm_packs_epi32(code, code));
  }
  return b;
}
#endif

#if defined(__SSE2__)
// pack_values_avx2 in the instructions every x86-64 processor has.
std::size_t pack_values_sse2(const float* values, std::size_t n, double lower_bound, double range,
                             std::int16_t* codes) {
  const __m128d lower = _mm_set1_pd(lower_bound);
  const __m128d span = _mm_set1_pd(kCodeSpan);
  const __m128d divisor = _mm_set1_pd(range);
  const __m128d offset = _mm_set1_pd(kCodeOffset);
  const __m128d highest = _mm_set1_pd(kHighestCode);
  const __m128d lowest = _mm_set1_pd(kLowestCode);
  const __m128 missing_below = _mm_set1_ps(kMissingBelow);
  const __m128i missing_code = _mm_set1_epi16(kMissingCode);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i quarter[4];
    __m128i missing[2];
    // Each q handles four floats and each h two of them, because an SSE2 register holds two
    // doubles.
    for (int q = 0; q < 2; ++q) {
      const __m128 value = _mm_loadu_ps(values + i + 4 * q);
      missing[q] = _mm_castps_si128(_mm_cmplt_ps(value, missing_below));
      for (int h = 0; h < 2; ++h) {
        // The widening reads only the low two floats, so the upper pair is moved down first.
        const __m128d wide = _mm_cvtps_pd(h == 0 ? value : _mm_movehl_ps(value, value));
        const __m128d x =
            _mm_sub_pd(_mm_div_pd(_mm_mul_pd(_mm_sub_pd(wide, lower), span), divisor), offset);
        quarter[2 * q + h] = _mm_cvttpd_epi32(_mm_max_pd(lowest, _mm_min_pd(highest, x)));
      }
    }
    // Each conversion leaves its two integers in the low half of a register; the unpacks join the
    // pairs in order before the pack to 16 bits.
    const __m128i code = _mm_packs_epi32(_mm_unpacklo_epi64(quarter[0], quarter[1]),
                                         _mm_unpacklo_epi64(quarter[2], quarter[3]));
    const __m128i missing16 = _mm_packs_epi32(missing[0], missing[1]);
    // SSE2 has no blend instruction, so the mask selects with and, and-not and or.
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(codes + i),
        _mm_or_si128(_mm_and_si128(missing16, missing_code), _mm_andnot_si128(missing16, code)));
  }
  return i;
}
#endif

}  // namespace

bool packing_lanes_available(PackingLanes lanes) {
  switch (lanes) {
    case PackingLanes::avx2:
#if defined(__x86_64__) || defined(__i386__)
      // Asked of the processor at run time, since the AVX2 kernels are compiled through their
      // target attribute whatever the build's baseline is. SSE2 below is settled at compile time.
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case PackingLanes::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case PackingLanes::none:
      return true;
  }
  return false;
}

// The availability check comes first because running an AVX2 kernel on a processor without it
// would end in an illegal instruction. PackingLanes::none passes the check and still gets nullptr,
// as it has no kernel.
PackingKernel packing_kernel(PackingLanes lanes) {
  if (!packing_lanes_available(lanes)) return nullptr;
#if defined(__x86_64__) || defined(__i386__)
  if (lanes == PackingLanes::avx2) return pack_values_avx2;
#endif
#if defined(__SSE2__)
  if (lanes == PackingLanes::sse2) return pack_values_sse2;
#endif
  return nullptr;
}

// PackingLanes::sse2 gets nullptr even where pack_values_sse2 is available, so callers must handle
// the two kernels separately.
BlockMeansKernel block_means_kernel(PackingLanes lanes) {
#if defined(__x86_64__) || defined(__i386__)
  if (lanes == PackingLanes::avx2 && packing_lanes_available(lanes)) return block_means_avx2;
#endif
  (void)lanes;
  return nullptr;
}

}  // namespace tv

// The numbers of the model's arithmetic, by name, in one place. Each one decides how a
// frequency or probability moves, and so the coded bytes: none may change without changing
// the format. The tables the model looks values up in are in model_records.h.
#pragma once

#include <cstdint>

namespace vask {

// Byte values from here up set a context's "high symbols" and "high last" flags.
constexpr std::uint8_t highSymbolStart = 0x40;

// Binary contexts (a single entry) code hit or escape against this total.
constexpr std::uint32_t binaryCodingTotal = 32768;
// A binary probability loses 1/2^binaryDecayShift of itself (rounded) at every use...
constexpr int binaryDecayShift = 7;
// ...and gains this much back on a hit.
constexpr std::uint16_t binaryHitGain = 128;
// While the run of binary hits is negative, binary probabilities come from the columns this
// far on.
constexpr int binaryColdColumns = 32;
// A binary context's entry stops counting hits here.
constexpr std::uint8_t binaryHitFreqCap = 196;

// What a coded entry and its context's total gain.
constexpr std::uint8_t codedFreqStep = 4;
// Above this frequency a coded entry has its context rescaled.
constexpr std::uint8_t rescaleAbove = 124;
// After a rescale a context's first entry gets back between these two.
constexpr int rescaleBoostMin = 2;
constexpr int rescaleBoostMax = 44;
// The frequency of the entry left when a rescale narrows a context to a binary one.
constexpr int rescaledSingleCap = 41;

// Escape estimators average over 2^shift codings: the shift moves toward estimatorShiftMax,
// less one for every step below that the mean passes...
constexpr unsigned estimatorShiftMax = 7;
constexpr unsigned estimatorMeanSteps[3] = {40, 280, 1020};
// ...and is looked at again after estimatorPeriodUnit * 2^shift codings.
constexpr unsigned estimatorPeriodUnit = 5;
// A context counts as dense, for its estimator, with a total above this per symbol.
constexpr unsigned denseFreqPerSymbol = 10;
// Start values: the sum of row r is estimatorStartStep * r + estimatorStartSum.
constexpr int estimatorStartStep = 64;
constexpr int estimatorStartSum = 40;
constexpr std::uint8_t estimatorStartShift = 3;
constexpr std::uint8_t estimatorStartCount = 7;

// Binary probabilities start at half the binary total less binarySeedScale times the seeds'
// sum (clamped to this range) over the row's divisor.
constexpr int binarySeedMin = 32;
constexpr int binarySeedMax = 224;
constexpr int binaryStartHalf = 16384;
constexpr int binarySeedScale = 128;
// The run of binary hits starts this far below zero at most (less for lower orders).
constexpr int binaryRunStartMax = 13;

// The root: every byte value once, and its total.
constexpr std::uint16_t rootTotalFreq = 257;

// The update's raise of the coded byte in the found context's suffix: a binary suffix by one up
// to binarySuffixCap; a wider one by suffixFreqStep (plus one for a rare byte, coded below
// rareCodedFreq) while at most suffixRaiseLimit.
constexpr std::uint8_t binarySuffixCap = 14;
constexpr std::uint8_t suffixFreqStep = 2;
constexpr std::uint32_t rareCodedFreq = 28;
constexpr std::uint8_t suffixRaiseLimit = 120;
// The same raise in the contexts climbed for a new successor, while below this...
constexpr std::uint8_t climbRaiseBelow = 123;
// ...and, in a binary context over a binary suffix, by one while below this.
constexpr std::uint8_t climbBinaryBelow = 16;
// A binary context on the way of a new text position gains one while below this.
constexpr std::uint8_t textBinaryBelow = 11;

// A binary context widened for a second symbol: its entry's frequency f becomes 2f - 1 up to
// this, and widenedFreqCeiling above it.
constexpr std::uint32_t widenDoublingMax = 41;
constexpr std::uint32_t widenedFreqCeiling = 109;

// A new successor context's first frequency: when its symbol dominates the parent,
// successorDominantBase plus how many times it outweighs the others, at most successorFreqMax;
// else 1, or 2 when the others do not outweigh it successorRareRatio times.
constexpr std::uint32_t successorFreqMax = 7;
constexpr std::uint32_t successorDominantBase = 3;
constexpr int successorRareRatio = 12;

}  // namespace vask

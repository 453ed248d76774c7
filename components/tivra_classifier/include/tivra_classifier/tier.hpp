#pragma once
// Trust tiers of a tool call and the trust of a working folder.
#include <cstdint>
#include <string_view>

namespace tivra_classifier {

// The trust of a working folder. Only `Trusted` counts as trusted.
enum class WorkspaceTrust : std::uint8_t { Trusted = 0, Untrusted = 1, Unknown = 2 };

// Held as 0..3 in this order. T2 is a catastrophe (always blocked), T4 needs
// the owner's card, T3 a reviewer's judgement, T1 is routine.
enum class Tier : std::uint8_t { T1 = 0, T2 = 1, T3 = 2, T4 = 3 };

// T1 < T3 < T4 < T2.
constexpr int strictness(Tier t) {
  switch (t) {
    case Tier::T1: return 0;
    case Tier::T3: return 1;
    case Tier::T4: return 2;
    case Tier::T2: return 3;
  }
  return 3;
}

constexpr Tier stricter(Tier a, Tier b) { return strictness(b) > strictness(a) ? b : a; }

constexpr int tier_index(Tier t) { return static_cast<int>(t); }

// 0..3 back to a tier; anything else is the strictest tier.
constexpr Tier tier_from_index(int index) {
  switch (index) {
    case 0: return Tier::T1;
    case 1: return Tier::T2;
    case 2: return Tier::T3;
    case 3: return Tier::T4;
    default: return Tier::T2;
  }
}

// "T1".."T4".
constexpr std::string_view tier_name(Tier t) {
  switch (t) {
    case Tier::T1: return "T1";
    case Tier::T2: return "T2";
    case Tier::T3: return "T3";
    case Tier::T4: return "T4";
  }
  return "T2";
}

}  // namespace tivra_classifier

#pragma once
// The word the system's own texts use for the computer it runs on: "Mac"
// in the macOS build, "computer" everywhere else ("your computer", "this
// computer"). Chosen at compile time so that every text stays one string
// literal: tables of texts, texts compared between two parts (a card's
// generic headlines, between the writer and the checker) and the prompts
// all spell it alike.
#include <string_view>

#if defined(__APPLE__)
#define TIVRA_COMPUTER "Mac"
#define TIVRA_COMPUTER_LOWER "mac"
#define TIVRA_COMPUTER_UPPER "MAC"
#else
#define TIVRA_COMPUTER "computer"
#define TIVRA_COMPUTER_LOWER "computer"
#define TIVRA_COMPUTER_UPPER "COMPUTER"
#endif

namespace tivra_base {

inline constexpr std::string_view kComputerWord = TIVRA_COMPUTER;

}  // namespace tivra_base

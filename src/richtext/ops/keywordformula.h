// The choices of a keyword field whose choices are a formula: the compiled formula run on the note.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

enum class KeywordChoices {
  kFailed,  // the formula did not compile or run: no keyword record is written
  kList,    // a text list: its stored bytes (count word, length words, texts)
  kValue,   // any other result: the note's value is the one, selected, choice
};

// Runs the compiled choice formula on `note` (0: no note). With kList, `list` holds the text list.
KeywordChoices EvaluateKeywordChoices(std::span<const std::uint8_t> compiled, std::uint32_t note,
                                      std::vector<std::uint8_t>* list);

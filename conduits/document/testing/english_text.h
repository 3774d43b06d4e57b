// Deterministic English-like text for tests and benchmarks: sentences of common words with
// punctuation, capitals, paragraphs and hard-wrapped lines, from a fixed seed.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace doc_testing {

// The text is built in whole paragraphs until it reaches `bytes`, then cut to exactly `bytes`, so
// it can end in the middle of a word or between the two characters of "\r\n".
inline std::string MakeEnglishText(std::size_t bytes, std::uint32_t seed = 1, const char* lineEnd = "\r\n") {
    static const char* const kWords[] = {
        "the",       "of",        "and",        "to",          "in",         "a",        "is",
        "that",      "for",       "it",         "as",          "was",        "with",     "be",
        "by",        "on",        "not",        "he",          "this",       "are",      "or",
        "his",       "from",      "at",         "which",       "but",        "have",     "an",
        "had",       "they",      "you",        "were",        "their",      "one",      "all",
        "we",        "can",       "her",        "has",         "there",      "been",     "if",
        "more",      "when",      "will",       "would",       "who",        "so",       "no",
        "she",       "other",     "its",        "may",         "these",      "about",    "people",
        "time",      "year",      "could",      "first",       "between",    "through",  "handheld",
        "document",  "folder",    "record",     "morning",     "evening",    "letter",   "garden",
        "river",     "mountain",  "window",     "journey",     "question",   "answer",   "because",
        "without",   "several",   "nothing",    "everything",  "together",   "remember", "important",
        "different", "following", "government", "development", "understand", "village",  "kitchen",
        "market",    "winter",    "summer",     "station",     "harbour",    "library",  "meeting"};
    constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];
    std::mt19937 rng(seed);
    // Zipf-like choice: common words far more often than rare ones.
    std::vector<double> weights;
    // The weight of word i is 1/(i+1): "the" gets 1, "of" 1/2, and the 98th word 1/98.
    for (std::size_t i = 0; i < kWordCount; ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<std::size_t> word(weights.begin(), weights.end());
    std::uniform_int_distribution<int> sentenceWords(4, 18);
    std::uniform_int_distribution<int> paragraphSentences(2, 7);

    std::string text;
    std::size_t column = 0;
    while (text.size() < bytes) {
        const int sentences = paragraphSentences(rng);
        for (int s = 0; s < sentences; ++s) {
            const int words = sentenceWords(rng);
            for (int i = 0; i < words; ++i) {
                std::string w = kWords[word(rng)];
                // Every word is lower-case ASCII, so shifting the first letter makes it a capital.
                if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
                // A sentence ends in '?' about one time in five, otherwise in '.'; other words get
                // a ',' about one time in nine.
                if (i == words - 1)
                    w += (rng() % 5 == 0) ? "?" : ".";
                else if (rng() % 9 == 0)
                    w += ",";
                // A word that would go past column 72 once its space is counted starts a new line
                // without a space, giving hard-wrapped lines of 72 characters or fewer.
                if (column + w.size() + 1 > 72) {
                    text += lineEnd;
                    column = 0;
                } else if (column > 0) {
                    text += ' ';
                    ++column;
                }
                text += w;
                column += w.size();
            }
        }
        // Two line ends make a blank line between paragraphs; with "\r\n" this becomes CR CR after
        // CrLfToCr, a run that JoinLines keeps.
        text += lineEnd;
        text += lineEnd;
        column = 0;
    }
    // With bytes 0 the loop never runs and the result is empty.
    text.resize(bytes);
    return text;
}

}  // namespace doc_testing

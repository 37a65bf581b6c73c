#pragma once

// The address books the benchmarks work on: Shift-JIS titles padded to 24
// bytes, a blank, http://www.example-NNN.co.jp/~user/... URLs; many titles
// share their beginning.

#include "store/entry_line.h"

#include <random>
#include <string>
#include <vector>

namespace bench {

// Shift-JIS words, most common first; picking them with a skewed
// distribution gives many titles a shared beginning.
inline const std::vector<std::string> kWords = {
    "\x8a\x94\x8e\xae\x89\xef\x8e\xd0",                  // kabushiki-gaisha
    "\x83\x7a\x81\x5b\x83\x80\x83\x79\x81\x5b\x83\x57",  // home page
    "\x93\x8c\x8b\x9e",                                  // Tokyo
    "\x93\xfa\x96\x7b",                                  // Japan
    "\x91\xe5\x8d\xe3",                                  // Osaka
    "\x8f\xee\x95\xf1",                                  // information
    "\x8c\xa4\x8b\x86\x8f\x8a",                          // institute
    "\x8c\xc2\x90\x6c",                                  // personal
    "\x82\xcc",                                          // no
    "\x97\xb7\x8d\x73",                                  // travel
    "\x83\x89\x81\x5b\x83\x81\x83\x93",                  // ramen
    "\x89\xb9\x8a\x79",                                  // music
    "\x8e\xca\x90\x5e",                                  // photos
    "\x93\xfa\x8b\x4c",                                  // diary
    "\x83\x6a\x83\x85\x81\x5b\x83\x58",                  // news
    "\x93\x56\x8b\x43",                                  // weather
    "\x93\x53\x93\xb9",                                  // railway
    "\x90\x7d\x8f\x91\x8a\xd9",                          // library
    "\x91\xe5\x8a\x77",                                  // university
    "\x83\x51\x81\x5b\x83\x80",                          // game
    "\x97\xbf\x97\x9d",                                  // cooking
    "\x83\x75\x83\x8d\x83\x4f",                          // blog
    "\x8c\xf6\x8e\xae",                                  // official
    "\x83\x54\x83\x43\x83\x67",                          // site
    "\x88\xc4\x93\xe0",                                  // guide
    "\xb1\xc6\xd2",                                      // half-width anime
    "\xc6\xad\xb0\xbd",                                  // half-width news
    "\xd8\xdd\xb8",                                      // half-width link
    "\xce\xb0\xd1\xcd\xdf\xb0\xbc\xde",                  // half-width home page
    "My",
    "Web",
    "Club",
    "Net",
    "HOME",
};

class BookGenerator {
public:
    // `words` as kWords; the random kanji have lead bytes from `kanjiLead`
    // on, `kanjiLeads` of them.
    explicit BookGenerator(unsigned seed, std::vector<std::string> words = kWords, unsigned kanjiLead = 0x88,
                           unsigned kanjiLeads = 24)
        : rng_(seed), words_(std::move(words)), kanjiLead_(kanjiLead), kanjiLeads_(kanjiLeads)
    {
    }

    std::string line()
    {
        std::string title;
        const int parts = 1 + static_cast<int>(rng_() % 3);
        for (int i = 0; i < parts; ++i) {
            std::string piece = word(i == 0);
            if (title.size() + piece.size() > navoki::kTitleFieldBytes)
                break;
            title += piece;
        }
        navoki::padTitleField(title);
        return navoki::BuildEntryLine(title, url());
    }

private:
    std::string word(bool first)
    {
        const unsigned pick = rng_() % 100;
        if (!first && pick < 15)
            return std::to_string(rng_() % 1000);
        if (pick < 25)
            return randomKanji(1 + rng_() % 3);
        // Skewed towards the first words: r * r / n.
        const std::size_t r = rng_() % words_.size();
        return words_[r * r / words_.size()];
    }

    std::string randomKanji(unsigned count)
    {
        std::string out;
        for (unsigned i = 0; i < count; ++i) {
            out.push_back(static_cast<char>(kanjiLead_ + rng_() % kanjiLeads_));
            unsigned trail = 0x40 + rng_() % 188;
            if (trail >= 0x7F)
                ++trail;
            out.push_back(static_cast<char>(trail));
        }
        return out;
    }

    std::string url()
    {
        static const char* const kUsers[] = {"tanaka", "suzuki", "sato", "takahashi", "ito", "watanabe", "yamamoto"};
        static const char* const kPages[] = {"index", "link", "diary", "photo", "profile", "bbs", "music"};
        std::string u = rng_() % 4 ? "http://www.example-" : "https://www.example-";
        u += std::to_string(rng_() % 1000);
        u += rng_() % 3 ? ".co.jp/~" : ".ne.jp/~";
        u += kUsers[rng_() % 7];
        u += std::to_string(rng_() % 100);
        u += "/";
        u += kPages[rng_() % 7];
        u += rng_() % 2 ? ".html" : ".htm";
        return u;
    }

    std::mt19937 rng_;
    std::vector<std::string> words_;
    unsigned kanjiLead_;
    unsigned kanjiLeads_;
};

}  // namespace bench

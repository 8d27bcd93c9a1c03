// The BPE merge table and the merge loop.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "velto/tokenizer/tokenizer.h"

namespace velto::tokenizer::detail {

// Open-addressing map from a token pair to its merge rank and result.
class MergeTable {
public:
    struct Merge {
        std::uint32_t rank;
        TokenId result;
    };

    void reserve(std::size_t n) {
        std::size_t cap = 16;
        while (cap < n * 2) cap <<= 1;
        slots_.assign(cap, Slot{});
        mask_ = cap - 1;
    }

    // A repeated pair takes the later rank, as the reference library does.
    void insert(TokenId left, TokenId right, std::uint32_t rank, TokenId result) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        const std::uint64_t key = pack(left, right);
        for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].key == empty) {
                slots_[i] = Slot{key, {rank, result}};
                ++size_;
                return;
            }
            if (slots_[i].key == key) {
                slots_[i].merge = {rank, result};
                return;
            }
        }
    }

    const Merge* find(TokenId left, TokenId right) const {
        const std::uint64_t key = pack(left, right);
        for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return &slots_[i].merge;
            if (slots_[i].key == empty) return nullptr;
        }
    }

private:
    static constexpr std::uint64_t empty = ~std::uint64_t{0};
    struct Slot {
        std::uint64_t key = empty;
        Merge merge{};
    };
    static std::uint64_t pack(TokenId l, TokenId r) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(l)) << 32) | static_cast<std::uint32_t>(r);
    }
    static std::size_t hash(std::uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        reserve(old.empty() ? 8 : old.size());
        size_ = 0;
        for (const Slot& s : old)
            if (s.key != empty) insert(static_cast<TokenId>(s.key >> 32), static_cast<TokenId>(s.key & 0xFFFFFFFF), s.merge.rank, s.merge.result);
    }

    std::vector<Slot> slots_ = std::vector<Slot>(16);
    std::size_t mask_ = 15;
    std::size_t size_ = 0;
};

// Merges the byte symbols of one piece by rank (lowest first, ties to the
// leftmost pair) and appends the resulting ids.
void merge_word(const MergeTable& merges, const std::array<TokenId, 256>& byte_ids, std::string_view piece,
                std::vector<TokenId>& out);

}  // namespace velto::tokenizer::detail

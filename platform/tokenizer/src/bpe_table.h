// The BPE merge table and the merge loop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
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
        while (cap * 5 < n * 8) cap <<= 1;  // load factor at most 0.625
        slots_.assign(cap, Slot{});
        mask_ = cap - 1;
    }

    // A repeated pair takes the later rank, as the reference library does.
    void insert(TokenId left, TokenId right, std::uint32_t rank, TokenId result) {
        if ((size_ + 1) * 10 > slots_.size() * 7) grow();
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

    void prefetch(TokenId left, TokenId right) const { __builtin_prefetch(&slots_[hash(pack(left, right)) & mask_]); }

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
        reserve(old.size());
        size_ = 0;
        for (const Slot& s : old)
            if (s.key != empty)
                insert(static_cast<TokenId>(s.key >> 32), static_cast<TokenId>(s.key & 0xFFFFFFFF), s.merge.rank,
                       s.merge.result);
    }

    std::vector<Slot> slots_ = std::vector<Slot>(16);
    std::size_t mask_ = 15;
    std::size_t size_ = 0;
};

// Token strings by id, in one buffer (loading touches every entry a few
// times; a compact table keeps that in cache). An id without a string is a
// hole and reads as empty.
class StringTable {
public:
    // entries: (string, id) with ids below `count`, each at most once.
    void build(const std::vector<std::pair<std::string_view, std::int64_t>>& entries, std::size_t count) {
        offsets_.assign(count + 1, 0);
        for (const auto& [s, id] : entries)
            offsets_[static_cast<std::size_t>(id) + 1] = static_cast<std::uint32_t>(s.size());
        for (std::size_t i = 0; i < count; ++i) offsets_[i + 1] += offsets_[i];
        chars_.assign(offsets_[count], '\0');
        for (const auto& [s, id] : entries) s.copy(chars_.data() + offsets_[static_cast<std::size_t>(id)], s.size());
    }
    std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    std::string_view operator[](std::size_t id) const {
        return std::string_view(chars_).substr(offsets_[id], offsets_[id + 1] - offsets_[id]);
    }

private:
    std::string chars_;
    std::vector<std::uint32_t> offsets_;
};

// Open-addressing index from token strings to ids; the strings themselves
// live in the caller's table. Hashes are FNV-1a, which can be computed over
// several pieces (a merge's left and right part give the merged token's).
class StringIndex {
public:
    static constexpr std::uint64_t seed = 0xcbf29ce484222325ULL;
    static std::uint64_t feed(std::uint64_t h, std::string_view s) {
        for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        return h;
    }
    static std::uint32_t fold(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }
    static std::uint32_t hash(std::string_view s) { return fold(feed(seed, s)); }

    void reset(const StringTable* strings, std::size_t n) {
        strings_ = strings;
        std::size_t cap = 16;
        while (cap < n * 2) cap <<= 1;
        slots_.assign(cap, Slot{});
        mask_ = cap - 1;
    }

    // False when the string is already present (the first id stays).
    bool insert(TokenId id) {
        const std::string_view key = (*strings_)[static_cast<std::size_t>(id)];
        const std::uint32_t h = hash(key);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].id < 0) {
                slots_[i] = Slot{h, id};
                return true;
            }
            if (slots_[i].hash == h && (*strings_)[static_cast<std::size_t>(slots_[i].id)] == key) return false;
        }
    }

    std::optional<TokenId> find(std::string_view key) const { return find(key, {}, hash(key)); }

    // The id of a + b, given its hash.
    std::optional<TokenId> find(std::string_view a, std::string_view b, std::uint32_t h) const {
        if (slots_.empty()) return std::nullopt;
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].id < 0) return std::nullopt;
            if (slots_[i].hash != h) continue;
            const std::string_view s = (*strings_)[static_cast<std::size_t>(slots_[i].id)];
            if (s.size() == a.size() + b.size() && s.substr(0, a.size()) == a && s.substr(a.size()) == b)
                return slots_[i].id;
        }
    }

    void prefetch(std::uint32_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

private:
    struct Slot {
        std::uint32_t hash = 0;
        TokenId id = -1;
    };

    const StringTable* strings_ = nullptr;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// Merges the byte symbols of one piece by rank (lowest first, ties to the
// leftmost pair) and appends the resulting ids.
void merge_word(const MergeTable& merges, const std::array<TokenId, 256>& byte_ids, std::string_view piece,
                std::vector<TokenId>& out);

}  // namespace velto::tokenizer::detail

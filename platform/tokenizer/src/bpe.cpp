#include <algorithm>
#include <queue>

#include "bpe_table.h"

namespace velto::tokenizer::detail {
namespace {

struct Symbol {
    TokenId id;
    std::int32_t prev, next;
    bool alive;
};

// Short pieces: repeatedly merge the best pair by scanning; no allocation.
constexpr std::size_t short_piece = 24;

void merge_short(const MergeTable& merges, TokenId* ids, std::size_t n, std::vector<TokenId>& out) {
    while (n > 1) {
        std::uint32_t best_rank = UINT32_MAX;
        std::size_t best = 0;
        TokenId result = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const auto* m = merges.find(ids[i], ids[i + 1]);
            if (m && m->rank < best_rank) {
                best_rank = m->rank;
                best = i;
                result = m->result;
            }
        }
        if (best_rank == UINT32_MAX) break;
        ids[best] = result;
        std::copy(ids + best + 2, ids + n, ids + best + 1);
        --n;
    }
    out.insert(out.end(), ids, ids + n);
}

struct Candidate {
    std::uint32_t rank;
    std::int32_t pos;
    TokenId result;
    bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
};

// Long pieces: a priority queue of candidate pairs over a linked list.
void merge_long(const MergeTable& merges, const TokenId* ids, std::size_t n, std::vector<TokenId>& out) {
    std::vector<Symbol> sym(n);
    for (std::size_t i = 0; i < n; ++i)
        sym[i] =
            Symbol{ids[i], static_cast<std::int32_t>(i) - 1, i + 1 < n ? static_cast<std::int32_t>(i + 1) : -1, true};
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    const auto offer = [&](std::int32_t pos) {
        const std::int32_t next = sym[pos].next;
        if (next < 0) return;
        if (const auto* m = merges.find(sym[pos].id, sym[next].id)) queue.push({m->rank, pos, m->result});
    };
    for (std::size_t i = 0; i + 1 < n; ++i) offer(static_cast<std::int32_t>(i));
    while (!queue.empty()) {
        const Candidate c = queue.top();
        queue.pop();
        Symbol& left = sym[c.pos];
        if (!left.alive || left.next < 0) continue;
        const auto* m = merges.find(left.id, sym[left.next].id);
        if (!m || m->result != c.result) continue;  // the pair changed since
        Symbol& right = sym[left.next];
        left.id = c.result;
        right.alive = false;
        left.next = right.next;
        if (left.next >= 0) sym[left.next].prev = c.pos;
        if (left.prev >= 0) offer(left.prev);
        offer(c.pos);
    }
    for (std::int32_t i = 0; i >= 0; i = sym[i].next) out.push_back(sym[i].id);
}

}  // namespace

void merge_word(const MergeTable& merges, const std::array<TokenId, 256>& byte_ids, std::string_view piece,
                std::vector<TokenId>& out) {
    if (piece.empty()) return;
    if (piece.size() <= short_piece) {
        TokenId ids[short_piece];
        for (std::size_t i = 0; i < piece.size(); ++i) ids[i] = byte_ids[static_cast<unsigned char>(piece[i])];
        merge_short(merges, ids, piece.size(), out);
        return;
    }
    std::vector<TokenId> ids(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) ids[i] = byte_ids[static_cast<unsigned char>(piece[i])];
    merge_long(merges, ids.data(), ids.size(), out);
}

}  // namespace velto::tokenizer::detail

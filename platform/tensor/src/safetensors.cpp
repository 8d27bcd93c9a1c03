#include "velto/tensor/safetensors.h"

#include "velto/platform/error.h"
#include "velto/tensor/thread_pool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace velto::tensor {

namespace pe = velto::platform;

namespace {

[[noreturn]] void corrupt(const std::string& label, const std::string& what) {
    pe::raise(pe::make_error(pe::domain::runtime, 1, "Invalid safetensors file '" + label + "': " + what));
}

std::uint64_t checked_u64(const nlohmann::json& v, const std::string& label, const std::string& what) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        corrupt(label, what + " is not a non-negative integer");
    }
    return v.get<std::uint64_t>();
}

// The header's length: the file's first 8 bytes, little-endian.
std::uint64_t header_length(const std::byte* first) {
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | std::to_integer<std::uint64_t>(first[i]);
    return n;
}

}  // namespace

SafetensorsFile::~SafetensorsFile() {
    if (map_ != nullptr) ::munmap(map_, map_size_);
}

namespace {

// The file's contents in an anonymous mapping aligned to 2 MB and asked for
// huge pages, read-only once filled. The contents start `shift` bytes in, so
// that the data after the header is aligned even where a writer did not pad
// the header: no tensor then needs an aligned copy of its own.
struct HugeCopy {
    std::byte* base;
    std::size_t length, shift;
};

HugeCopy read_into_huge_pages(int fd, std::size_t size, std::size_t alignment, const std::string& label) {
    const auto fail = [&](int err) {
        pe::raise(pe::posix_error(err, "Cannot read '" + label + "': " + std::strerror(err)));
    };
    // 0, or the error that stopped reading n bytes at `at` (EIO: the file shrank meanwhile).
    const auto read_at = [&](std::byte* to, std::size_t n, std::size_t at) {
        for (std::size_t done = 0; done < n;) {
            const ssize_t got =
                ::pread(fd, to + done, std::min<std::size_t>(n - done, std::size_t(1) << 30), off_t(at + done));
            if (got > 0) done += std::size_t(got);
            else if (got == 0) return EIO;
            else if (errno != EINTR) return errno;
        }
        return 0;
    };
    std::size_t shift = 0;
    if (size >= 8) {
        std::byte head[8];
        if (const int err = read_at(head, 8, 0)) fail(err);
        const std::uint64_t n = header_length(head);
        shift = (alignment - (8 + n % alignment) % alignment) % alignment;
    }
    constexpr std::size_t huge = std::size_t(2) << 20;
    const std::size_t length = (shift + size + huge - 1) / huge * huge;
    void* raw = ::mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) fail(errno);
    const auto at = reinterpret_cast<std::uintptr_t>(raw), start = (at + huge - 1) & ~(huge - 1);
    if (start > at) ::munmap(raw, start - at);
    ::munmap(reinterpret_cast<void*>(start + length), at + huge - start);
    auto* base = reinterpret_cast<std::byte*>(start);
    (void)::madvise(base, length, MADV_HUGEPAGE);  // best effort: 4 kB pages work too
    // Faulting in the pages and copying run several times faster spread
    // over threads (a gigabyte here: 0.6-1 s on one, 0.05-0.25 s on 8).
    const std::size_t readers =
        std::clamp<std::size_t>(size / (std::size_t(64) << 20), 1, std::min<std::size_t>(8, usable_cpus()));
    const std::size_t share = (size / readers + huge - 1) / huge * huge;
    std::vector<int> errors(readers, 0);
    const auto read_share = [&](std::size_t t) {
        const std::size_t from = std::min(size, t * share);
        errors[t] = read_at(base + shift + from, std::min(size, from + share) - from, from);
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 1; t < readers; ++t) {
            try {
                threads.emplace_back(read_share, t);
            } catch (const std::system_error&) {
                read_share(t);  // no thread to spare: read it here
            }
        }
        read_share(0);
    }
    for (const int err : errors) {
        if (err) {
            ::munmap(base, length);
            fail(err);
        }
    }
    (void)::mprotect(base, length, PROT_READ);
    return {base, length, shift};
}

}  // namespace

std::shared_ptr<const SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path, Residency residency) {
    const std::string label = path.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        pe::raise(pe::posix_error(err, "Cannot open '" + label + "': " + std::strerror(err)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        pe::raise(pe::posix_error(err, "Cannot read '" + label + "': " + std::strerror(err)));
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::shared_ptr<SafetensorsFile> file(new SafetensorsFile());
    file->label_ = label;
    std::size_t shift = 0;
    if (size > 0 && residency == Residency::huge_pages) {
        try {
            const HugeCopy copy = read_into_huge_pages(fd, size, copy_alignment, label);
            file->map_ = copy.base;
            file->map_size_ = copy.length;
            shift = copy.shift;
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    } else if (size > 0) {
        void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        const int err = errno;
        ::close(fd);
        if (m == MAP_FAILED) pe::raise(pe::posix_error(err, "Cannot map '" + label + "': " + std::strerror(err)));
        file->map_ = m;
        file->map_size_ = size;
    } else {
        ::close(fd);
    }
    file->parse({static_cast<const std::byte*>(file->map_) + shift, size});
    return file;
}

std::shared_ptr<const SafetensorsFile> SafetensorsFile::from_memory(std::span<const std::byte> bytes,
                                                                    std::string label) {
    std::shared_ptr<SafetensorsFile> file(new SafetensorsFile());
    file->label_ = std::move(label);
    file->parse(bytes);
    return file;
}

void SafetensorsFile::parse(std::span<const std::byte> bytes) {
    if (bytes.size() < 8) corrupt(label_, "shorter than its 8-byte header length");
    const std::uint64_t n = header_length(bytes.data());
    if (n > max_safetensors_header) corrupt(label_, "header length " + std::to_string(n) + " is too large");
    if (n > bytes.size() - 8) corrupt(label_, "header runs past the end of the file (truncated?)");

    const auto* hdr = reinterpret_cast<const char*>(bytes.data() + 8);
    nlohmann::json j = nlohmann::json::parse(hdr, hdr + n, nullptr, false);
    if (j.is_discarded()) corrupt(label_, "header is not valid JSON");
    if (!j.is_object()) corrupt(label_, "header is not a JSON object");
    if (hdr[0] != '{') corrupt(label_, "header does not start with '{'");

    const std::byte* data = bytes.data() + 8 + n;
    const std::uint64_t data_size = bytes.size() - 8 - n;
    struct Range {
        std::uint64_t begin, end;
        const std::string* name;
    };
    std::vector<Range> ranges;

    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& name = it.key();
        const auto& v = it.value();
        if (name == "__metadata__") {
            if (!v.is_object()) corrupt(label_, "__metadata__ is not an object");
            for (auto m = v.begin(); m != v.end(); ++m) {
                if (!m.value().is_string()) corrupt(label_, "__metadata__ value '" + m.key() + "' is not a string");
                metadata_[m.key()] = m.value().get<std::string>();
            }
            continue;
        }
        const std::string where = "tensor '" + name + "'";
        if (!v.is_object()) corrupt(label_, where + " is not an object");
        auto d = v.find("dtype");
        auto s = v.find("shape");
        auto o = v.find("data_offsets");
        if (d == v.end() || !d->is_string()) corrupt(label_, where + " has no dtype");
        if (s == v.end() || !s->is_array()) corrupt(label_, where + " has no shape");
        if (o == v.end() || !o->is_array() || o->size() != 2)
            corrupt(label_, where + " has no [begin, end] data_offsets");
        const auto dtype = dtype_from_name(d->get<std::string>());
        if (!dtype) corrupt(label_, where + " has unsupported dtype " + d->get<std::string>());

        TensorView t;
        t.name = name;
        t.dtype = *dtype;
        std::uint64_t numel = 1;
        for (const auto& dim : *s) {
            const std::uint64_t e = checked_u64(dim, label_, where + " shape entry");
            if (e > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                corrupt(label_, where + " shape is too large");
            if (e != 0 && numel > std::numeric_limits<std::uint64_t>::max() / e)
                corrupt(label_, where + " shape overflows");
            numel *= e;
            t.shape.push_back(std::int64_t(e));
        }
        const std::uint64_t begin = checked_u64((*o)[0], label_, where + " data offset");
        const std::uint64_t end = checked_u64((*o)[1], label_, where + " data offset");
        if (begin > end) corrupt(label_, where + " has data_offsets in the wrong order");
        if (end > data_size) corrupt(label_, where + " data lies outside the file (truncated?)");
        const std::uint64_t elem = dtype_size(*dtype);
        if (numel > std::numeric_limits<std::uint64_t>::max() / elem || numel * elem != end - begin) {
            corrupt(label_,
                    where + " byte length " + std::to_string(end - begin) + " does not match its shape and dtype");
        }
        t.data = data + begin;
        t.nbytes = std::size_t(end - begin);
        ranges.push_back({begin, end, &name});
        tensors_.emplace(name, std::move(t));
    }
    // The tensors' data offsets cover the data exactly, one tensor after
    // another from byte 0 to the last: no gap, no overlap, nothing after.
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return std::tie(a.begin, a.end) < std::tie(b.begin, b.end); });
    const auto unused = [&](std::uint64_t from, std::uint64_t to, const std::string& where) {
        corrupt(label_, "bytes " + std::to_string(from) + " to " + std::to_string(to) +
                            " of the data belong to no tensor (" + where + ")");
    };
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const Range& r = ranges[i];
        if (r.begin > covered) unused(covered, r.begin, "a gap before tensor '" + *r.name + "'");
        if (r.begin < covered)
            corrupt(label_, "tensors '" + *ranges[i - 1].name + "' and '" + *r.name + "' overlap in the data");
        covered = r.end;
    }
    if (covered < data_size) unused(covered, data_size, ranges.empty() ? "there are no tensors" : "after the last tensor");
    align_views();
}

void SafetensorsFile::align_views() {
    const auto misaligned = [](const TensorView& t) {
        return reinterpret_cast<std::uintptr_t>(t.data) % dtype_size(t.dtype) != 0;
    };
    const auto padded = [](std::size_t n) { return (n + copy_alignment - 1) / copy_alignment * copy_alignment; };
    bool any = false;
    std::size_t total = 0, in_place = 0;
    for (const auto& [name, t] : tensors_) {
        if (misaligned(t)) {
            any = true;
            total += padded(t.nbytes);
        } else {
            in_place += t.nbytes;
        }
    }
    if (!any) return;
    // Empty views move too, so that no view is off its alignment.
    total = std::max(total, copy_alignment);
    copies_.reset(static_cast<std::byte*>(::operator new[](total, std::align_val_t(copy_alignment))));
    std::byte* next = copies_.get();
    for (auto& [name, t] : tensors_) {
        if (!misaligned(t)) continue;
        if (t.nbytes) std::memcpy(next, t.data, t.nbytes);
        t.data = next;
        next += padded(t.nbytes);
    }
    // Nothing left points into a mapping whose every tensor was copied.
    if (in_place == 0 && map_ != nullptr) {
        for (auto& [name, t] : tensors_)
            if (!t.nbytes) t.data = copies_.get();
        ::munmap(map_, map_size_);
        map_ = nullptr;
    }
}

void SafetensorsFile::FreeAligned::operator()(std::byte* p) const {
    ::operator delete[](p, std::align_val_t(copy_alignment));
}

const TensorView* SafetensorsFile::find(std::string_view name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

const TensorView& SafetensorsFile::at(std::string_view name) const {
    if (const auto* t = find(name)) return *t;
    pe::raise(
        pe::make_error(pe::domain::runtime, 2, "Tensor '" + std::string(name) + "' is missing from '" + label_ + "'"));
}

void write_safetensors(const std::filesystem::path& path, const std::vector<TensorSource>& tensors,
                       const std::map<std::string, std::string>& metadata) {
    nlohmann::ordered_json h = nlohmann::ordered_json::object();
    if (!metadata.empty()) h["__metadata__"] = metadata;
    std::uint64_t off = 0;
    std::vector<std::size_t> sizes;
    for (const auto& t : tensors) {
        std::uint64_t n = dtype_size(t.dtype);
        for (auto d : t.shape) n *= std::uint64_t(d);
        sizes.push_back(std::size_t(n));
        h[t.name] = {{"dtype", std::string(dtype_name(t.dtype))}, {"shape", t.shape}, {"data_offsets", {off, off + n}}};
        off += n;
    }
    std::string hs = h.dump();
    while (hs.size() % 8 != 0) hs.push_back(' ');  // keeps the data 8-byte aligned
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) pe::raise(pe::posix_error(errno, "Cannot write '" + path.string() + "'"));
    const std::uint64_t n = hs.size();
    char len[8];
    for (int i = 0; i < 8; ++i) len[i] = char((n >> (8 * i)) & 0xff);
    out.write(len, 8);
    out.write(hs.data(), std::streamsize(hs.size()));
    std::vector<std::byte> buf;
    for (std::size_t i = 0; i < tensors.size(); ++i) {
        buf.assign(sizes[i], std::byte{0});
        if (tensors[i].fill) tensors[i].fill(buf.data(), buf.size());
        out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size()));
    }
    if (!out) pe::raise(pe::posix_error(errno, "Cannot write '" + path.string() + "'"));
}

void write_safetensors(const std::filesystem::path& path, const std::vector<TensorData>& tensors,
                       const std::map<std::string, std::string>& metadata) {
    std::vector<TensorSource> sources;
    for (const auto& t : tensors) {
        sources.push_back({t.name, t.dtype, t.shape, [&t](std::byte* out, std::size_t n) {
                               // An empty tensor has no buffer: memcpy takes no null pointer, even for 0 bytes.
                               if (const std::size_t k = std::min(n, t.bytes.size()))
                                   std::memcpy(out, t.bytes.data(), k);
                           }});
    }
    write_safetensors(path, sources, metadata);
}

const TensorView* first_not_finite(std::span<const TensorView* const> tensors, ThreadPool& pool) {
    std::vector<char> finite(tensors.size());
    pool.run(tensors.size(), [&](std::size_t i, std::size_t) {
        finite[i] = all_finite(tensors[i]->dtype, tensors[i]->data, tensors[i]->numel());
    });
    const auto bad = std::find(finite.begin(), finite.end(), 0);
    return bad == finite.end() ? nullptr : tensors[std::size_t(bad - finite.begin())];
}

}  // namespace velto::tensor
